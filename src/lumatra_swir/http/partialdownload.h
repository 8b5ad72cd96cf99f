#pragma once

#include "lumatra_swir/http/httpresponse.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace lumatra_swir::http {

// What an interrupted download left in a file, and how the next download of
// the same address asks only for the rest. Beside the file a small record
// (<file>.lumatra-resume) holds the address it came from and the server's
// validator of what it sent (its ETag, else its Last-Modified): the rest is
// asked for with "Range" and "If-Range", so a server whose file has changed
// since sends all of the new one instead. The caller makes sure nobody else
// writes the file meanwhile.
class PartialDownload
{
public:
    struct ResumePoint
    {
        qint64 offset = 0;    // bytes already there
        QByteArray validator; // for If-Range
    };

    explicit PartialDownload(const QString &filePath);

    // Where a download from `address` can go on, or none: no partial file
    // (or one that is not a plain file), no record, or a record of another
    // address.
    std::optional<ResumePoint> resumePoint(const QUrl &address) const;
    // Records the validator of the answer that starts a new file, before its
    // body arrives; without one the file cannot be resumed and any record
    // goes.
    void remember(const QUrl &address, const HttpResponse &head) const;
    // Once the file is complete, or deleted.
    void forget() const;

    // The offset at which a 206 answer's Content-Range starts, or none.
    static std::optional<qint64> rangeStart(const HttpResponse &head);

private:
    QString m_filePath;
    QString m_recordPath;
};

} // namespace lumatra_swir::http
