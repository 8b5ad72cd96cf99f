/*
 * Builds the error for a failed exchange. The constructor derives the base class's kind and
 * message from the failure, and keeps failure, reason and proxy apart for callers that word their
 * own message. Both switches name each enumerator and have no default, so a compiler can warn when
 * a new one is not handled.
 */
#include "lumatra_swir/http/httperror.h"

namespace lumatra_swir::http {

namespace {

QString composed(HttpError::Failure kind, const QString &reason, const QUrl &address,
                 const std::optional<QString> &proxy)
{
    const QString shown = address.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
    switch (kind) {
    case HttpError::Failure::UnsafeHeader:
        return reason;
    case HttpError::Failure::TimedOut:
        // Both values go into one arg() call: the encoded address may hold %20 or the like, which
        // a second arg() would take for a place marker.
        return proxy ? QStringLiteral("The request to %1 timed out, through the proxy %2")
                           .arg(shown, *proxy)
                     : QStringLiteral("The request to %1 timed out").arg(shown);
    case HttpError::Failure::Stalled:
    case HttpError::Failure::Tls:
    case HttpError::Failure::Connection:
    case HttpError::Failure::MalformedAnswer:
    case HttpError::Failure::ShortBody:
    case HttpError::Failure::Stopped:
        break;
    }
    // The proxy is not added here; for a stall, HttpSession::checkInactivity() has already put it
    // into the reason.
    return QStringLiteral("%1 (%2)").arg(reason, shown);
}

// The program's kind of failure for each of the transport's.
lumatra_swir::Error::Kind kindOf(HttpError::Failure failure)
{
    switch (failure) {
    case HttpError::Failure::UnsafeHeader:
        return lumatra_swir::Error::Kind::Internal;
    case HttpError::Failure::MalformedAnswer:
        return lumatra_swir::Error::Kind::Server;
    case HttpError::Failure::Stopped:
        return lumatra_swir::Error::Kind::Stopped;
    case HttpError::Failure::TimedOut:
    case HttpError::Failure::Stalled:
    case HttpError::Failure::Tls:
    case HttpError::Failure::Connection:
    case HttpError::Failure::ShortBody:
        break;
    }
    return lumatra_swir::Error::Kind::Network;
}

} // namespace

HttpError::HttpError(Failure failure, const QString &reason, const QUrl &address,
                     const std::optional<QString> &proxy)
    : lumatra_swir::Error(kindOf(failure), composed(failure, reason, address, proxy)),
      m_failure(failure), m_reason(reason), m_proxy(proxy)
{}

} // namespace lumatra_swir::http
