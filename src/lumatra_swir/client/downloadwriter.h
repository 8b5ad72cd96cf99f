#pragma once

#include <QFile>
#include <QString>

#include <exception>

namespace lumatra_swir::client {

class HttpExchange;

// Streams the answer of a download into a new local file: once the answer's
// header is there it checks the status and the content type, picks a free
// file name and creates the file; then it moves the body over in pieces of
// at most 1024 bytes as it arrives. A failure cancels the exchange and is
// kept for the caller.
class DownloadWriter
{
public:
    static constexpr qint64 pieceSize = 1024;

    // `remoteName` is the last component of the remote path.
    DownloadWriter(HttpExchange &exchange, const QString &localFolder, const QString &remoteName);

    // Takes whatever has arrived; call on every readyRead and once at the end.
    void take();
    // After the exchange has finished: throws the first failure, closes the
    // file and returns its full path.
    QString finish();

    // `folder` joined with `name`, or with the first name made of its base,
    // "_", a counter from 1 and its extension that is not an existing regular
    // file. The extension runs from the last "." of the name; dots at its very
    // start do not begin one.
    static QString freePath(const QString &folder, const QString &name);

private:
    void fail(std::exception_ptr failure);
    bool open();

    HttpExchange &_exchange;
    QString _localFolder;
    QString _remoteName;
    QString _path;
    QFile _file;
    bool _answerSeen = false;
    std::exception_ptr _failure;
};

} // namespace lumatra_swir::client
