#pragma once

#include "lumatra_swir/error/error.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace lumatra_swir::http {

// Why an exchange of an HttpSession failed below HTTP. Its users turn the
// failure into errors of their own.
class HttpError : public lumatra_swir::Error
{
public:
    enum class Failure
    {
        // A request header would break the request's framing; nothing was
        // sent.
        UnsafeHeader,
        // The whole or the connection time limit ran out.
        TimedOut,
        // Nothing moved for the inactivity limit.
        Stalled,
        // The TLS handshake failed, the server's certificate check included.
        Tls,
        // No connection, or it broke off before the answer was complete.
        Connection,
        // The answer does not keep to HTTP/1.1 (or to this connection's
        // limits for it).
        MalformedAnswer,
        // The request's body ended before its length; the request was broken
        // off.
        ShortBody,
        // Its owner stopped the request (HttpSession::stop).
        Stopped
    };

    // `address` is the request's; it is shown without user information.
    // `proxy`: the proxy the request went through, as it may be shown; a
    // time-out names it. message() is the reason and the address; for a
    // time-out "The request to <address> timed out" (", through the proxy
    // <proxy>" when there was one); for an unsafe header the reason alone.
    HttpError(Failure failure, const QString &reason, const QUrl &address,
              const std::optional<QString> &proxy = std::nullopt);

    Failure failure() const { return m_failure; }
    // What went wrong, without the address.
    QString reason() const { return m_reason; }
    // The proxy the request went through, as it may be shown; none without.
    const std::optional<QString> &proxy() const { return m_proxy; }

private:
    Failure m_failure;
    QString m_reason;
    std::optional<QString> m_proxy;
};

} // namespace lumatra_swir::http
