#pragma once

#include "lumatra_swir/http/httpresponse.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace lumatra_swir::http {

// What an interrupted download left in a file, and how the next download of
// the same address asks only for the rest. Beside the file a small record
// (<file>.lumatra-resume) holds the address it came from, the server's strong
// validator of what it sent (a strong ETag, else a Last-Modified that the
// answer's Date shows to be at least a minute old, which RFC 9110 lets a
// client use) and the file's whole size. The rest is asked for with "Range"
// and "If-Range", and appended only when the 206 answer proves to be a part
// of the same file: same validator, same whole size, the range asked for. A
// file without a strong validator is not resumed. The caller makes sure
// nobody else writes the file meanwhile.
class PartialDownload
{
public:
    struct ResumePoint
    {
        qint64 offset = 0;    // bytes already there
        QByteArray validator; // for If-Range
        qint64 total = 0;     // the whole file's size
    };

    explicit PartialDownload(const QString &filePath);

    // Where a download from `address` can go on, or none: no partial file
    // (or one that is not a plain file), no record, or a record of another
    // address. A record that cannot be right (an unusable validator, a size
    // that does not fit, another layout) is deleted, and `discarded` says why
    // for the caller's log.
    std::optional<ResumePoint> resumePoint(const QUrl &address, QString *discarded = nullptr) const;
    // Records the validator and size of the 200 answer that starts a new
    // file, before its body arrives; without a strong validator or a size the
    // file cannot be resumed and any record goes.
    void remember(const QUrl &address, const HttpResponse &head) const;
    // Once the file is complete, or deleted.
    void forget() const;

    // The offset at which a 206 answer's Content-Range starts, or none.
    static std::optional<qint64> rangeStart(const HttpResponse &head);
    // Why the 206 answer `head` is no continuation of the file `resume`
    // describes, or none: another validator, another whole size, another
    // start.
    static std::optional<QString> notAContinuation(const HttpResponse &head,
                                                   const ResumePoint &resume);

private:
    QString m_filePath;
    QString m_recordPath;
};

} // namespace lumatra_swir::http
