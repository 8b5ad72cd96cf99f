#include "lumatra_swir/http/partialdownload.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace lumatra_swir::http {

namespace {

// A record holds two short lines; anything larger is not ours.
constexpr qint64 recordLimit = 16 * 1024;

QByteArray validatorOf(const HttpResponse &head)
{
    // A weak ETag may not be used in If-Range.
    const QByteArray etag = head.header("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return head.header("Last-Modified").trimmed();
}

} // namespace

PartialDownload::PartialDownload(const QString &filePath)
    : m_filePath(filePath), m_recordPath(filePath + QLatin1String(".lumatra-resume"))
{}

std::optional<PartialDownload::ResumePoint> PartialDownload::resumePoint(const QUrl &address) const
{
    const QFileInfo file(m_filePath);
    if (!file.isFile() || file.isSymLink() || file.isJunction() || file.size() <= 0)
        return std::nullopt;
    const QFileInfo recordInfo(m_recordPath);
    if (!recordInfo.isFile() || recordInfo.isSymLink() || recordInfo.size() > recordLimit)
        return std::nullopt;
    QFile record(m_recordPath);
    if (!record.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = record.read(recordLimit).split('\n');
    if (lines.size() < 2 || lines.at(0) != address.toEncoded() || lines.at(1).isEmpty())
        return std::nullopt;
    return ResumePoint{file.size(), lines.at(1)};
}

void PartialDownload::remember(const QUrl &address, const HttpResponse &head) const
{
    const QByteArray validator = validatorOf(head);
    // A validator with a line break would not read back as one line.
    if (validator.isEmpty() || validator.contains('\n') || validator.contains('\r')) {
        forget();
        return;
    }
    // Not being able to resume later is no reason to fail the download now.
    QSaveFile record(m_recordPath);
    if (!record.open(QIODevice::WriteOnly) ||
        record.write(address.toEncoded() + '\n' + validator + '\n') < 0 || !record.commit())
        forget();
}

void PartialDownload::forget() const
{
    QFile::remove(m_recordPath);
}

std::optional<qint64> PartialDownload::rangeStart(const HttpResponse &head)
{
    // "bytes <first>-<last>/<size>"
    const QByteArray range = head.header("Content-Range").trimmed();
    if (!range.startsWith("bytes "))
        return std::nullopt;
    const qsizetype dash = range.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    bool number = false;
    const qint64 first = range.mid(6, dash - 6).trimmed().toLongLong(&number);
    if (!number || first < 0)
        return std::nullopt;
    return first;
}

} // namespace lumatra_swir::http
