#pragma once

#include "lumatra_swir/error/error.h"

#include <QString>
#include <QUrl>

namespace lumatra_swir::client {

// Errors of the file-server client. Each kind is its own class so that callers
// can tell them apart; all of them carry a finished message text.
class Error : public lumatra_swir::Error
{
public:
    explicit Error(const QString &message, Kind kind = Kind::Server);
};

// A required argument is absent (or a remote path could leave its endpoint).
class InvalidArgumentError : public Error
{
public:
    explicit InvalidArgumentError(const QString &message) : Error(message, Kind::Usage) {}
};

// A local file or folder could not be read, created or written.
class IOError : public Error
{
public:
    explicit IOError(const QString &message) : Error(message, Kind::FileSystem) {}
};

// Nothing exists at a local path that must exist.
class FileNotFoundError : public IOError
{
public:
    using IOError::IOError;
};

// Something exists at a local path where it must not.
class FileExistsError : public IOError
{
public:
    using IOError::IOError;
};

// A local path names something that is neither a regular file nor a folder
// (a FIFO, a socket, a device): reading it could wait forever.
class NotRegularFileError : public IOError
{
public:
    using IOError::IOError;
};

// A local file could not be opened for reading; nothing of it was sent.
class UnreadableFileError : public IOError
{
public:
    // The message is "Cannot read <path>: <reason>".
    UnreadableFileError(const QString &path, const QString &reason);

    QString reason() const { return m_reason; }

private:
    QString m_reason;
};

// The upload's creation was refused because the remote file exists (and the
// upload did not ask to replace it), typically left by an interrupted upload.
class RemoteFileExistsError : public IOError
{
public:
    RemoteFileExistsError(const QString &message, const QString &remotePath);

    QString remotePath() const { return m_remotePath; }

private:
    QString m_remotePath;
};

// The server answered with a status of 400 or higher (or with a redirect that
// the request could not follow).
class HttpStatusError : public Error
{
public:
    // An empty `reasonPhrase` (HTTP/2 has none) is replaced by the standard
    // one of the status code.
    HttpStatusError(int statusCode, const QString &reasonPhrase, const QUrl &address);

    int statusCode() const { return m_statusCode; }
    QString reasonPhrase() const { return m_reasonPhrase; }
    // Without any user information that the address may have held.
    QUrl address() const { return m_address; }

private:
    int m_statusCode;
    QString m_reasonPhrase;
    QUrl m_address;
};

// An answer lacks a header that the operation needs.
class MissingHeaderError : public Error
{
public:
    using Error::Error;
};

// The client was used wrongly: an operation before a successful log-in, or an
// unusable certificate file.
class MisuseError : public Error
{
public:
    explicit MisuseError(const QString &message) : Error(message, Kind::Usage) {}
};

// The exchange failed below HTTP: no connection, TLS failure, broken transfer.
class NetworkError : public Error
{
public:
    explicit NetworkError(const QString &message) : Error(message, Kind::Network) {}
};

// A time limit ran out before the exchange was complete.
class TimeoutError : public NetworkError
{
public:
    using NetworkError::NetworkError;
};

} // namespace lumatra_swir::client
