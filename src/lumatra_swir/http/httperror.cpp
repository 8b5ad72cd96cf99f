#include "lumatra_swir/http/httperror.h"

namespace lumatra_swir::http {

namespace {

QString composed(HttpError::Kind kind, const QString &reason, const QUrl &address)
{
    const QString shown = address.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
    switch (kind) {
    case HttpError::Kind::UnsafeHeader:
        return reason;
    case HttpError::Kind::TimedOut:
        return QStringLiteral("The request to %1 timed out").arg(shown);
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

HttpError::HttpError(Kind kind, const QString &reason, const QUrl &address)
    : std::runtime_error(composed(kind, reason, address).toStdString()), m_kind(kind),
      m_reason(reason)
{}

QString HttpError::message() const
{
    return QString::fromStdString(what());
}

} // namespace lumatra_swir::http
