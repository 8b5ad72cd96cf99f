#include "lumatra_swir/client/downloadwriter.h"

#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/client/httpexchange.h"

#include <QFileInfo>
#include <QNetworkReply>

#include <array>

namespace lumatra_swir::client {

namespace {

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

bool isZip(const QByteArray &contentType)
{
    return contentType.trimmed().toLower().startsWith("application/zip");
}

} // namespace

DownloadWriter::DownloadWriter(HttpExchange &exchange, const QString &localFolder,
                               const QString &remoteName)
    : _exchange(exchange), _localFolder(localFolder), _remoteName(remoteName)
{}

void DownloadWriter::take()
{
    QNetworkReply *reply = _exchange.reply();
    if (!reply)
        return;
    if (_failure) {
        // An answer that Qt already marks as failed (status 400 or higher)
        // cannot be aborted again; its body is passed over instead.
        if (reply->isOpen())
            reply->skip(reply->bytesAvailable());
        return;
    }
    if (!_answerSeen) {
        if (_exchange.statusCode() == 0)
            return;
        _answerSeen = true;
        try {
            _exchange.throwIfStatusFailed();
            // File Browser answers 202 instead of the file to a user without
            // the download permission; saving that text would fake success.
            if (_exchange.statusCode() == 202)
                throw HttpStatusError(202, _exchange.reasonPhrase(), _exchange.address());
            if (!reply->hasRawHeader("Content-Type"))
                throw MissingHeaderError(
                    QStringLiteral("The answer to %1 has no Content-Type header")
                        .arg(_exchange.address().toString(QUrl::RemoveUserInfo |
                                                          QUrl::FullyEncoded)));
            QString name = _remoteName;
            if (isZip(reply->rawHeader("Content-Type")))
                name += QLatin1String(".zip");
            _path = freePath(_localFolder, name);
            _file.setFileName(_path);
            // NewOnly: never write into a file that appeared meanwhile.
            if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                throw IOError(
                    QStringLiteral("Cannot create %1: %2").arg(_path, _file.errorString()));
        } catch (...) {
            fail(std::current_exception());
            return;
        }
    }
    std::array<char, pieceSize> piece{};
    for (;;) {
        const qint64 count = reply->read(piece.data(), pieceSize);
        if (count <= 0)
            return;
        if (_file.write(piece.data(), count) != count) {
            fail(std::make_exception_ptr(
                IOError(QStringLiteral("Cannot write %1: %2").arg(_path, _file.errorString()))));
            return;
        }
    }
}

QString DownloadWriter::finish()
{
    if (_failure)
        std::rethrow_exception(_failure);
    _exchange.throwIfTransportFailed();
    if (!_answerSeen)
        throw NetworkError(
            QStringLiteral("No answer from %1")
                .arg(_exchange.address().toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded)));
    if (!_file.flush())
        throw IOError(QStringLiteral("Cannot write %1: %2").arg(_path, _file.errorString()));
    _file.close();
    return _path;
}

void DownloadWriter::fail(std::exception_ptr failure)
{
    _failure = std::move(failure);
    const QNetworkReply *reply = _exchange.reply();
    if (reply && reply->error() == QNetworkReply::NoError)
        _exchange.cancel();
}

QString DownloadWriter::freePath(const QString &folder, const QString &name)
{
    const QString path = joinPath(folder, name);
    if (!QFileInfo(path).isFile())
        return path;
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    bool onlyLeadingDots = true;
    for (qsizetype i = 0; i < dot && onlyLeadingDots; ++i)
        onlyLeadingDots = name.at(i) == QLatin1Char('.');
    if (dot < 0 || onlyLeadingDots)
        dot = name.size();
    const QString base = joinPath(folder, name.left(dot));
    const QString extension = name.mid(dot);
    for (qint64 counter = 1;; ++counter) {
        const QString candidate = base + QLatin1Char('_') + QString::number(counter) + extension;
        if (!QFileInfo(candidate).isFile())
            return candidate;
    }
}

} // namespace lumatra_swir::client
