#include "lumatra_swir/client/downloadwriter.h"

#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/core/http/httpresponse.h"

#include <QFileInfo>

namespace lumatra_swir::client {

using core::http::PartialDownload;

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

QString shown(const QUrl &address)
{
    return address.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

} // namespace

DownloadWriter::DownloadWriter(const QString &localFolder, const QString &remoteName,
                               const QUrl &source)
    : _localFolder(localFolder), _remoteName(remoteName), _source(source)
{}

std::optional<PartialDownload::ResumePoint> DownloadWriter::findPartial()
{
    // Whether the remote path is a file or a folder shows only in the answer,
    // so both first names are candidates; the record tells which one is ours.
    for (const QString &name : {_remoteName, _remoteName + QLatin1String(".zip")}) {
        const QString path = joinPath(_localFolder, name);
        if (const auto resume = PartialDownload(path).resumePoint(_source)) {
            _partialPath = path;
            _resume = resume;
            return resume;
        }
    }
    return std::nullopt;
}

void DownloadWriter::dropPartial()
{
    if (_partialPath.isEmpty())
        return;
    QFile::remove(_partialPath);
    PartialDownload(_partialPath).forget();
    _partialPath.clear();
    _resume.reset();
}

void DownloadWriter::begin(const core::http::HttpResponse &head, const QUrl &address)
{
    // File Browser answers 202 instead of the file to a user without the
    // download permission; saving that text would fake success.
    if (head.statusCode >= 400 || head.statusCode == 202)
        throw HttpStatusError(head.statusCode, QString::fromLatin1(head.reasonPhrase), address);
    if (!head.hasHeader("Content-Type"))
        throw MissingHeaderError(
            QStringLiteral("The answer to %1 has no Content-Type header").arg(shown(address)));
    if (_resume && head.statusCode == 206) {
        // The record already holds the validator that this range answers to.
        if (PartialDownload::rangeStart(head) != _resume->offset)
            throw NetworkError(
                QStringLiteral("The answer to %1 holds a range of the file that was not asked for")
                    .arg(shown(address)));
        _path = _partialPath;
        append(_resume->offset);
        return;
    }
    QString name = _remoteName;
    if (isZip(head.header("Content-Type")))
        name += QLatin1String(".zip");
    const QString firstPath = joinPath(_localFolder, name);
    // The server sends all of its file (it changed, or a folder's ZIP has no
    // ranges): the partial file is ours, the record says so, and is written
    // anew rather than left beside a second copy.
    if (_resume && firstPath == _partialPath) {
        _path = firstPath;
        rewrite();
    } else {
        _path = freePath(_localFolder, name);
        create();
    }
    PartialDownload(_path).remember(_source, head);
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
    PartialDownload(_path).forget();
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

void DownloadWriter::append(qint64 offset)
{
    // Something else may have taken the name since the request went out: a
    // link would send the rest into another file, another size would leave a
    // hole or an overlap.
    const QFileInfo info(_path);
    if (!info.isFile() || info.isSymLink() || info.isJunction() || info.size() != offset)
        throw IOError(QStringLiteral("Cannot continue %1: it is not the partial file of %2 bytes "
                                     "that the download goes on from")
                          .arg(_path)
                          .arg(offset));
    _file.setFileName(_path);
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        throw IOError(QStringLiteral("Cannot continue %1: %2").arg(_path, _file.errorString()));
}

void DownloadWriter::rewrite()
{
    // Removed, not truncated: a link (or a second name of the file) standing
    // there now must not be written through.
    QFile::remove(_path);
    create();
}

void DownloadWriter::create()
{
    _file.setFileName(_path);
    // NewOnly: never write into a file that appeared meanwhile.
    if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw IOError(QStringLiteral("Cannot create %1: %2").arg(_path, _file.errorString()));
}

} // namespace lumatra_swir::client
