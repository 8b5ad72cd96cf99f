#include "lumatra_swir/client/errors.h"

namespace lumatra_swir::client {

Error::Error(const QString &message) : std::runtime_error(message.toStdString()) {}

QString Error::message() const
{
    return QString::fromStdString(what());
}

namespace {

QString statusMessage(int statusCode, const QString &reasonPhrase, const QUrl &address)
{
    return QStringLiteral("%1 %2 for %3")
        .arg(statusCode)
        .arg(reasonPhrase, address.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded));
}

} // namespace

HttpStatusError::HttpStatusError(int statusCode, const QString &reasonPhrase, const QUrl &address)
    : Error(statusMessage(statusCode, reasonPhrase, address)), _statusCode(statusCode),
      _reasonPhrase(reasonPhrase), _address(address.adjusted(QUrl::RemoveUserInfo))
{}

} // namespace lumatra_swir::client
