/*
 * Keeps a small record beside a partly downloaded file, so that a later request can fetch the
 * missing rest and check that it belongs to the same content. remember() stores address, validator
 * and whole size from a full answer; resumePoint() reads them back, and notAContinuation()
 * compares a partial answer with them. The offset is not recorded but taken from the file's size,
 * so the record needs no update while the file grows.
 */
#include "lumatra_swir/http/partialdownload.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTimeZone>

#include <algorithm>

namespace lumatra_swir::http {

namespace {

// A record holds three short lines; anything larger is not ours.
constexpr qint64 recordLimit = 16 * 1024;
// RFC 9110 8.8.2.2: a client may take a Last-Modified for strong when the
// same answer's Date is at least this much later.
constexpr qint64 strongDateGapSeconds = 60;

std::optional<QDateTime> httpDate(const QByteArray &text)
{
    // IMF-fixdate, the form every current server sends.
    QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!date.isValid())
        return std::nullopt;
    // GMT was matched as plain characters, so the parsed date counts as local time; this relabels
    // the same clock reading as UTC without converting it.
    date.setTimeZone(QTimeZone::utc());
    return date;
}

QByteArray strongValidatorOf(const HttpResponse &head)
{
    // A weak ETag may not be used in If-Range.
    const QByteArray etag = head.header("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    const QByteArray modified = head.header("Last-Modified").trimmed();
    const std::optional<QDateTime> modifiedAt = httpDate(modified);
    const std::optional<QDateTime> sentAt = httpDate(head.header("Date"));
    // With a Last-Modified of 12:00:00, a Date of 12:00:59 is refused and 12:01:00 accepted. A
    // Last-Modified later than the Date gives a negative gap and is refused too.
    if (!modifiedAt || !sentAt || modifiedAt->secsTo(*sentAt) < strongDateGapSeconds)
        return {};
    return modified;
}

// What a header line can carry: visible ASCII and blanks.
bool headerSafe(const QByteArray &value)
{
    // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned. Tabs
    // are refused as well.
    return !value.isEmpty() &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// "bytes <first>-<last>/<size>": the size, or none ("*" or malformed).
std::optional<qint64> rangeTotal(const HttpResponse &head)
{
    const QByteArray range = head.header("Content-Range").trimmed();
    const qsizetype slash = range.lastIndexOf('/');
    if (!range.startsWith("bytes ") || slash < 0)
        return std::nullopt;
    bool number = false;
    const qint64 total = range.mid(slash + 1).trimmed().toLongLong(&number);
    // "bytes 100-199/200" gives 200; a "*" after the slash does not convert and gives none.
    return number && total >= 0 ? std::optional<qint64>(total) : std::nullopt;
}

} // namespace

PartialDownload::PartialDownload(const QString &filePath)
    : m_filePath(filePath), m_recordPath(filePath + QLatin1String(".lumatra-resume"))
{}

// Returns none and leaves the record in place when the file or record is unusable as a file or the
// record names another address. Only a record for this very address with contents that do not fit
// is deleted, and `discarded`, if given, then tells why.
std::optional<PartialDownload::ResumePoint> PartialDownload::resumePoint(const QUrl &address,
                                                                         QString *discarded) const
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
    record.close();
    if (lines.isEmpty() || lines.at(0) != address.toEncoded())
        return std::nullopt;

    QString wrong;
    bool number = false;
    // value() yields an empty array for a missing line, so this may run before the line count is
    // checked; the at() calls below rely on that check.
    const qint64 total = lines.value(2).toLongLong(&number);
    // Three lines that each end in a newline split into four parts, the last one empty.
    if (lines.size() != 4 || !lines.at(3).isEmpty())
        wrong = QStringLiteral("it is not laid out as this version writes it");
    else if (!headerSafe(lines.at(1)))
        wrong = QStringLiteral("its validator holds characters that no header can carry");
    else if (!number || total < file.size())
        wrong = QStringLiteral("the size it records does not fit the partial file");
    if (!wrong.isEmpty()) {
        forget();
        if (discarded)
            *discarded =
                QStringLiteral("The resume record %1 is deleted: %2").arg(m_recordPath, wrong);
        return std::nullopt;
    }
    // A file already as long as the recorded size is accepted, so the offset can equal the total:
    // 500 of 500 bytes gives offset 500.
    return ResumePoint{file.size(), lines.at(1), total};
}

void PartialDownload::remember(const QUrl &address, const HttpResponse &head) const
{
    const QByteArray validator = strongValidatorOf(head);
    bool number = false;
    const qint64 total = head.header("Content-Length").trimmed().toLongLong(&number);
    // Only in a 200 answer is Content-Length the whole size; a 206 gives the length of its part.
    // An answer that cannot be resumed also removes an earlier record, which would otherwise be
    // paired with the new contents.
    if (head.statusCode != 200 || !headerSafe(validator) || !number || total < 0) {
        forget();
        return;
    }
    // Not being able to resume later is no reason to fail the download now.
    QSaveFile record(m_recordPath);
    // QSaveFile replaces the record only on commit(), so an interrupted write leaves no
    // half-written one. On failure the old record goes too, since it describes an earlier answer.
    if (!record.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        record.write(address.toEncoded() + '\n' + validator + '\n' + QByteArray::number(total) +
                     '\n') < 0 ||
        !record.commit())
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
    // In "bytes 500-999/1000" the number starts after six characters and the dash is at index 9,
    // so three characters, "500", are read.
    const qint64 first = range.mid(6, dash - 6).trimmed().toLongLong(&number);
    if (!number || first < 0)
        return std::nullopt;
    return first;
}

std::optional<QString> PartialDownload::notAContinuation(const HttpResponse &head,
                                                         const ResumePoint &resume)
{
    // A missing or malformed Content-Range yields none, which differs from any offset and so is
    // refused here.
    if (rangeStart(head) != resume.offset)
        return QStringLiteral("it does not start where the partial file ends");
    // A size given as "*" is unknown and counts as changed.
    if (rangeTotal(head) != resume.total)
        return QStringLiteral("the file's whole size has changed");
    // A server that ignores If-Range answers with a part of whatever it has
    // now: its validator must still be the recorded one.
    const bool etag = resume.validator.startsWith('"');
    // An opening quote marks the recorded validator as an ETag; otherwise it is compared with
    // Last-Modified. If the answer lacks that header, the empty value differs from the recorded
    // one, which headerSafe() keeps from being empty.
    const QByteArray now = head.header(etag ? "ETag" : "Last-Modified").trimmed();
    if (now != resume.validator)
        return etag ? QStringLiteral("the file's ETag has changed")
                    : QStringLiteral("the file's Last-Modified has changed");
    return std::nullopt;
}

} // namespace lumatra_swir::http
