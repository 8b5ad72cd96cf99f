/*
 * Both overloads end in one coroutine that awaits the session's send and translates HttpError into
 * the client's error types. The byte array overload only wraps its body in a ByteArrayBody and
 * hands on the resulting task. The session is held by reference and must outlive that task.
 */
#include "lumatra_swir/client/bulkrequest.h"

#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/core/http/bytearraybody.h"

#include <utility>

namespace lumatra_swir::client {

namespace {

// Never returns: each kind either throws in the switch or breaks out to the NetworkError at the
// end.
[[noreturn]] void throwAsClientError(const core::http::HttpError &error)
{
    using Kind = core::http::HttpError::Kind;
    switch (error.kind()) {
    case Kind::UnsafeHeader:
        throw InvalidArgumentError(error.message());
    case Kind::TimedOut:
        throw TimeoutError(error.message());
    case Kind::ShortBody:
        throw IOError(error.message());
    case Kind::Tls:
    case Kind::Connection:
    case Kind::MalformedAnswer:
        break;
    }
    throw NetworkError(error.message());
}

} // namespace

QCoro::Task<core::http::HttpResponse>
bulkRequest(core::http::HttpConnection &session, QByteArray method, QUrl address, Headers headers,
            QByteArray body, core::http::ResponseHandler handler, TimeLimits limits)
{
    return bulkRequest(session, std::move(method), std::move(address), std::move(headers),
                       std::make_unique<core::http::ByteArrayBody>(std::move(body)),
                       std::move(handler), limits);
}

QCoro::Task<core::http::HttpResponse> bulkRequest(core::http::HttpConnection &session,
                                                  QByteArray method, QUrl address, Headers headers,
                                                  std::unique_ptr<core::http::BodySource> body,
                                                  core::http::ResponseHandler handler,
                                                  TimeLimits limits)
{
    // The co_await has to stand inside the try block, since a failure surfaces when the awaited
    // task resumes here. Returning the task directly would let HttpError pass untranslated.
    try {
        co_return co_await session.send(std::move(method), std::move(address), std::move(headers),
                                        std::move(body), std::move(handler), limits);
    } catch (const core::http::HttpError &error) {
        throwAsClientError(error);
    }
}

} // namespace lumatra_swir::client
