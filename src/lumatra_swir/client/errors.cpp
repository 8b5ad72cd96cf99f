/*
 * Composes the message texts of errors that are built from parts, such as a path and a reason or a
 * status and an address, and passes each up the constructor chain to the base error class together
 * with its kind.
 */
#include "lumatra_swir/client/errors.h"

#include "lumatra_swir/http/reasonphrase.h"

namespace lumatra_swir::client {

Error::Error(const QString &message, Kind kind) : lumatra_swir::Error(kind, message) {}

// Both values go into one arg() call, so a path that itself contains "%2" stays as it is.
UnreadableFileError::UnreadableFileError(const QString &path, const QString &reason)
    : IOError(QStringLiteral("Cannot read %1: %2").arg(path, reason)), m_reason(reason)
{}

RemoteFileExistsError::RemoteFileExistsError(const QString &message, const QString &remotePath)
    : IOError(message), m_remotePath(remotePath)
{}

namespace {

QString shownReasonPhrase(int statusCode, const QString &reasonPhrase)
{
    return reasonPhrase.isEmpty() ? http::standardReasonPhrase(statusCode) : reasonPhrase;
}

QString statusMessage(int statusCode, const QString &reasonPhrase, const QUrl &address)
{
    // The number fills %1 first; phrase and address then go in together, so percent escapes in
    // either are not taken for placeholders.
    return QStringLiteral("%1 %2 for %3")
        .arg(statusCode)
        .arg(shownReasonPhrase(statusCode, reasonPhrase),
             address.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded));
}

} // namespace

// The address is stripped separately for message and member, keeping a password out of both.
HttpStatusError::HttpStatusError(int statusCode, const QString &reasonPhrase, const QUrl &address)
    : Error(statusMessage(statusCode, reasonPhrase, address)), m_statusCode(statusCode),
      m_reasonPhrase(shownReasonPhrase(statusCode, reasonPhrase)),
      m_address(address.adjusted(QUrl::RemoveUserInfo))
{}

} // namespace lumatra_swir::client
