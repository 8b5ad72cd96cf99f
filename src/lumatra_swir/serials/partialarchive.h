#pragma once

#include "lumatra_swir/core/http/httpresponse.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace lumatra_swir::serials {

// What an interrupted download left at <serial>.zip, and how the next
// download of that serial asks only for the rest. Beside the archive a small
// record (<serial>.zip.lumatra-resume) holds the address it came from and the
// server's validator of that file (its ETag, else its Last-Modified): the
// rest is asked for with "Range" and "If-Range", so a server whose file has
// changed since sends all of the new one instead. Used under the serial's
// SerialLock only.
class PartialArchive
{
public:
    struct ResumePoint
    {
        qint64 offset = 0;    // bytes already there
        QByteArray validator; // for If-Range
    };

    explicit PartialArchive(const QString &archivePath);

    // Where a download from `address` can go on, or none: no partial archive
    // (or one that is not a plain file), no record, or a record of another
    // address.
    std::optional<ResumePoint> resumePoint(const QUrl &address) const;
    // Records the validator of the answer that starts a new archive, before
    // its body arrives; without one the archive cannot be resumed and any
    // record goes.
    void remember(const QUrl &address, const core::http::HttpResponse &head) const;
    // Once the archive is complete, or deleted.
    void forget() const;

    // The offset at which a 206 answer's Content-Range starts, or none.
    static std::optional<qint64> rangeStart(const core::http::HttpResponse &head);

private:
    QString m_archivePath;
    QString m_recordPath;
};

} // namespace lumatra_swir::serials
