#include "lumatra_swir/client/downloadwriter.h"

#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/http/httpresponse.h"

#include <QFileInfo>

namespace lumatra_swir::client {

using http::PartialDownload;

namespace {

// Unlike core::joinPath, an empty folder stands for the root folder here: a
// download into "" has always been written there.
QString inFolder(const QString &folder, const QString &name)
{
    return core::joinPath(folder.isEmpty() ? QStringLiteral("/") : folder, {name}, QLatin1Char('/'),
                          u"/\\");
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
    : m_localFolder(localFolder), m_remoteName(remoteName), m_source(source)
{}

std::optional<PartialDownload::ResumePoint> DownloadWriter::findPartial()
{
    // Whether the remote path is a file or a folder shows only in the answer,
    // so both first names are candidates; the record tells which one is ours.
    for (const QString &name : {m_remoteName, m_remoteName + QLatin1String(".zip")}) {
        const QString path = inFolder(m_localFolder, name);
        if (const auto resume = PartialDownload(path).resumePoint(m_source)) {
            m_partialPath = path;
            m_resume = resume;
            return resume;
        }
    }
    return std::nullopt;
}

void DownloadWriter::dropPartial()
{
    if (m_partialPath.isEmpty())
        return;
    QFile::remove(m_partialPath);
    PartialDownload(m_partialPath).forget();
    m_partialPath.clear();
    m_resume.reset();
}

void DownloadWriter::begin(const http::HttpResponse &head, const QUrl &address)
{
    // File Browser answers 202 instead of the file to a user without the
    // download permission; saving that text would fake success.
    if (head.statusCode >= 400 || head.statusCode == 202)
        throw HttpStatusError(head.statusCode, QString::fromLatin1(head.reasonPhrase), address);
    if (!head.hasHeader("Content-Type"))
        throw MissingHeaderError(
            QStringLiteral("The answer to %1 has no Content-Type header").arg(shown(address)));
    if (m_resume && head.statusCode == 206) {
        // A part of another file than the partial one began (a server that
        // ignores If-Range): nothing is appended, and the partial file goes,
        // so that the next download starts afresh.
        if (const std::optional<QString> reason =
                PartialDownload::notAContinuation(head, *m_resume)) {
            dropPartial();
            throw NetworkError(QStringLiteral("The answer to %1 is no part of the partial file "
                                              "(%2); it is deleted")
                                   .arg(shown(address), *reason));
        }
        m_path = m_partialPath;
        append(m_resume->offset);
        return;
    }
    QString name = m_remoteName;
    if (isZip(head.header("Content-Type")))
        name += QLatin1String(".zip");
    const QString firstPath = inFolder(m_localFolder, name);
    // The server sends all of its file (it changed, or a folder's ZIP has no
    // ranges): the partial file is ours, the record says so, and is written
    // anew rather than left beside a second copy.
    if (m_resume && firstPath == m_partialPath) {
        m_path = firstPath;
        rewrite();
    } else {
        m_path = freePath(m_localFolder, name);
        create();
    }
    PartialDownload(m_path).remember(m_source, head);
}

void DownloadWriter::write(const char *data, qint64 size)
{
    if (m_file.write(data, size) != size)
        throw IOError(QStringLiteral("Cannot write %1: %2").arg(m_path, m_file.errorString()));
}

QString DownloadWriter::finish()
{
    if (!m_file.flush())
        throw IOError(QStringLiteral("Cannot write %1: %2").arg(m_path, m_file.errorString()));
    m_file.close();
    PartialDownload(m_path).forget();
    return m_path;
}

QString DownloadWriter::freePath(const QString &folder, const QString &name)
{
    const QString path = inFolder(folder, name);
    if (!QFileInfo(path).isFile())
        return path;
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    bool onlyLeadingDots = true;
    for (qsizetype i = 0; i < dot && onlyLeadingDots; ++i)
        onlyLeadingDots = name.at(i) == QLatin1Char('.');
    if (dot < 0 || onlyLeadingDots)
        dot = name.size();
    const QString base = inFolder(folder, name.left(dot));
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
    const QFileInfo info(m_path);
    if (!info.isFile() || info.isSymLink() || info.isJunction() || info.size() != offset)
        throw IOError(QStringLiteral("Cannot continue %1: it is not the partial file of %2 bytes "
                                     "that the download goes on from")
                          .arg(m_path)
                          .arg(offset));
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        throw IOError(QStringLiteral("Cannot continue %1: %2").arg(m_path, m_file.errorString()));
}

void DownloadWriter::rewrite()
{
    // Removed, not truncated: a link (or a second name of the file) standing
    // there now must not be written through.
    QFile::remove(m_path);
    create();
}

void DownloadWriter::create()
{
    m_file.setFileName(m_path);
    // NewOnly: never write into a file that appeared meanwhile.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw IOError(QStringLiteral("Cannot create %1: %2").arg(m_path, m_file.errorString()));
}

} // namespace lumatra_swir::client
