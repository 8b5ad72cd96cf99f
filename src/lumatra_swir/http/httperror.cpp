#include "lumatra_swir/http/httperror.h"

namespace lumatra_swir::http {

namespace {

QString composed(HttpError::Kind kind, const QString &reason, const QUrl &address,
                 const std::optional<QString> &proxy)
{
    const QString shown = address.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
    switch (kind) {
    case HttpError::Kind::UnsafeHeader:
        return reason;
    case HttpError::Kind::TimedOut:
        return proxy ? QStringLiteral("The request to %1 timed out, through the proxy %2")
                           .arg(shown, *proxy)
                     : QStringLiteral("The request to %1 timed out").arg(shown);
    case HttpError::Kind::Stalled:
    case HttpError::Kind::Tls:
    case HttpError::Kind::Connection:
    case HttpError::Kind::MalformedAnswer:
    case HttpError::Kind::ShortBody:
    case HttpError::Kind::Stopped:
        break;
    }
    return QStringLiteral("%1 (%2)").arg(reason, shown);
}

} // namespace

HttpError::HttpError(Kind kind, const QString &reason, const QUrl &address,
                     const std::optional<QString> &proxy)
    : std::runtime_error(composed(kind, reason, address, proxy).toStdString()), m_kind(kind),
      m_reason(reason), m_proxy(proxy)
{}

QString HttpError::message() const
{
    return QString::fromStdString(what());
}

} // namespace lumatra_swir::http
