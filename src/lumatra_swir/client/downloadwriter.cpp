#include "lumatra_swir/client/downloadwriter.h"

#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/core/http/httpresponse.h"

#include <QFileInfo>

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

DownloadWriter::DownloadWriter(const QString &localFolder, const QString &remoteName)
    : _localFolder(localFolder), _remoteName(remoteName)
{}

void DownloadWriter::begin(const core::http::HttpResponse &head, const QUrl &address)
{
    // File Browser answers 202 instead of the file to a user without the
    // download permission; saving that text would fake success.
    if (head.statusCode >= 400 || head.statusCode == 202)
        throw HttpStatusError(head.statusCode, QString::fromLatin1(head.reasonPhrase), address);
    if (!head.hasHeader("Content-Type"))
        throw MissingHeaderError(
            QStringLiteral("The answer to %1 has no Content-Type header")
                .arg(address.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded)));
    QString name = _remoteName;
    if (isZip(head.header("Content-Type")))
        name += QLatin1String(".zip");
    _path = freePath(_localFolder, name);
    _file.setFileName(_path);
    // NewOnly: never write into a file that appeared meanwhile.
    if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw IOError(QStringLiteral("Cannot create %1: %2").arg(_path, _file.errorString()));
}

void DownloadWriter::write(const char *data, qint64 size)
{
    if (_file.write(data, size) != size)
        throw IOError(QStringLiteral("Cannot write %1: %2").arg(_path, _file.errorString()));
}

QString DownloadWriter::finish()
{
    if (!_file.flush())
        throw IOError(QStringLiteral("Cannot write %1: %2").arg(_path, _file.errorString()));
    _file.close();
    return _path;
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
