/*
 * Puts the client's rules on top of the transport: clientRequest fills in a request, and
 * sendRequest awaits the session and passes an HttpError to throwAsClientError. An answer with an
 * error status is no HttpError, so callers check it afterwards, for example with
 * throwIfStatusFailed.
 */
#include "lumatra_swir/client/sendrequest.h"

#include "lumatra_swir/client/errors.h"

#include <utility>

namespace lumatra_swir::client {

using http::HttpError;

namespace {

// Must throw on every path, because the catch block in sendRequest has no co_return after this
// call.
[[noreturn]] void throwAsClientError(const HttpError &error)
{
    switch (error.failure()) {
    case HttpError::Failure::UnsafeHeader:
        throw InvalidArgumentError(error.message());
    case HttpError::Failure::TimedOut:
    case HttpError::Failure::Stalled:
        throw TimeoutError(error.message());
    case HttpError::Failure::ShortBody:
        throw IOError(error.message());
    // These kinds leave the switch for the NetworkError below, as would a kind that has no case
    // here.
    case HttpError::Failure::Tls:
    case HttpError::Failure::Connection:
    case HttpError::Failure::MalformedAnswer:
    case HttpError::Failure::Stopped:
        break;
    }
    throw NetworkError(error.message());
}

} // namespace

http::HttpRequest clientRequest(const QByteArray &method, const QUrl &address, Headers headers,
                                TimeLimits limits, http::TlsTrust trust)
{
    http::HttpRequest request;
    request.method = method;
    request.address = address;
    request.headers = std::move(headers);
    request.redirects = http::RedirectRule::SameServer;
    request.limits = limits;
    request.trust = std::move(trust);
    return request;
}

QCoro::Task<http::HttpResponse> sendRequest(http::HttpSession &session, http::HttpRequest request)
{
    try {
        // Awaited inside the try, so that a failure thrown when the transfer resumes is still
        // caught here.
        co_return co_await session.send(std::move(request));
    } catch (const HttpError &error) {
        throwAsClientError(error);
    }
}

void throwIfStatusFailed(const http::HttpResponse &answer, const QByteArray &method)
{
    const int status = answer.statusCode;
    const bool readOnly = method == "GET" || method == "HEAD";
    // A redirect that reaches the caller was not followed: its request did
    // not reach what it asked for.
    const bool unfollowed = answer.redirectTarget(answer.address).has_value();
    // A 3xx answer to GET passes if redirectTarget finds no target; the same answer to POST
    // throws.
    if (status >= 400 || (status >= 300 && (!readOnly || unfollowed)))
        throw HttpStatusError(status, QString::fromLatin1(answer.reasonPhrase), answer.address);
}

void passOver(const char *, qint64) {}

} // namespace lumatra_swir::client
