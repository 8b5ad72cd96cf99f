#pragma once

#include "lumatra_swir/http/partialdownload.h"

#include <QFile>
#include <QString>
#include <QUrl>

#include <optional>

namespace lumatra_swir::http {
struct HttpResponse;
} // namespace lumatra_swir::http

namespace lumatra_swir::client {

// Streams the answer of a download into a local file: once the answer's
// header is there it checks the status and the content type, picks a free
// file name and creates the file; then it writes the body in the pieces in
// which it arrives. Beside the file it keeps a record of where the file came
// from (http::PartialDownload) until the file is complete, so that a
// download that breaks off can be continued later.
class DownloadWriter
{
public:
    // `remoteName` is the last component of the remote path, `source` the
    // address the download asks (what the record names).
    DownloadWriter(const QString &localFolder, const QString &remoteName, const QUrl &source);

    // Looks for what an interrupted download of `source` left at the first
    // name a download writes (the remote name, or the remote name with ".zip"
    // for a folder) and, when there is such a file, takes it as the one to go
    // on with: returns where the rest starts. Before begin().
    std::optional<http::PartialDownload::ResumePoint> findPartial();
    // After the server said (416) that the partial file does not fit its
    // file: deletes it and its record; the next begin() starts afresh.
    void dropPartial();

    // Throws HttpStatusError (status 400 or higher, or File Browser's 202
    // without a file), MissingHeaderError (no Content-Type; no file is
    // created), NetworkError (a range that was not asked for) or IOError (the
    // file cannot be created, or the partial file is no longer what the
    // download goes on from). A 206 answer to a download that goes on from a
    // partial file appends to that file; another answer whose file name is
    // that of the partial file rewrites it from the start.
    void begin(const http::HttpResponse &head, const QUrl &address);
    // Throws IOError when writing fails.
    void write(const char *data, qint64 size);
    // Closes the file, drops its record and returns its full path; throws
    // IOError when the last writes fail.
    QString finish();

    // `folder` joined with `name`, or with the first name made of its base,
    // "_", a counter from 1 and its extension that is not an existing regular
    // file. The extension runs from the last "." of the name; dots at its very
    // start do not begin one.
    static QString freePath(const QString &folder, const QString &name);

private:
    // Opens the partial file for appending: it must still be a plain file of
    // `offset` bytes.
    void append(qint64 offset);
    // Replaces whatever stands at m_path by a new file, never writing through
    // a link.
    void rewrite();
    void create();

    QString m_localFolder;
    QString m_remoteName;
    QUrl m_source;
    QString m_path;
    QFile m_file;
    // The partial file a download goes on from, and where it goes on.
    QString m_partialPath;
    std::optional<http::PartialDownload::ResumePoint> m_resume;
};

} // namespace lumatra_swir::client
