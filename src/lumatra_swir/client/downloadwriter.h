#pragma once

#include <QFile>
#include <QString>
#include <QUrl>

namespace lumatra_swir::core::http {
struct HttpResponse;
} // namespace lumatra_swir::core::http

namespace lumatra_swir::client {

// Streams the answer of a download into a new local file: once the answer's
// header is there it checks the status and the content type, picks a free
// file name and creates the file; then it writes the body in the pieces in
// which it arrives.
class DownloadWriter
{
public:
    // `remoteName` is the last component of the remote path.
    DownloadWriter(const QString &localFolder, const QString &remoteName);

    // Throws HttpStatusError (status 400 or higher, or File Browser's 202
    // without a file), MissingHeaderError (no Content-Type; no file is
    // created) or IOError (the file cannot be created).
    void begin(const core::http::HttpResponse &head, const QUrl &address);
    // Throws IOError when writing fails.
    void write(const char *data, qint64 size);
    // Closes the file and returns its full path; throws IOError when the
    // last writes fail.
    QString finish();

    // `folder` joined with `name`, or with the first name made of its base,
    // "_", a counter from 1 and its extension that is not an existing regular
    // file. The extension runs from the last "." of the name; dots at its very
    // start do not begin one.
    static QString freePath(const QString &folder, const QString &name);

private:
    QString _localFolder;
    QString _remoteName;
    QString _path;
    QFile _file;
};

} // namespace lumatra_swir::client
