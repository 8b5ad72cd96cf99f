#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace lumatra_swir::serials {

// Writes a correction-data archive while its body arrives, so that this
// process never holds the whole archive. The file is created with the first
// byte (or by finish(), for an empty body), and always afresh: whatever stands
// at its path (an earlier archive, a link, a hard-linked file) is removed,
// not written through. Pieces are collected into large writes.
class ArchiveWriter
{
public:
    explicit ArchiveWriter(const QString &path);

    // Appends to the partial archive at the path instead of starting afresh:
    // it must be a plain file of `offset` bytes (what the server's range
    // answer starts at). Throws serials::Error otherwise. Before any write.
    void continueAt(qint64 offset);

    // Throws serials::Error (naming the archive and the system's reason) when
    // the file cannot be created or written. When a write fails because the
    // volume is full, the partial archive is deleted first: it can never be
    // completed there, and it holds the room that other files need.
    void write(const char *data, qint64 size);
    // After a complete transfer: writes what is left and closes the file.
    // Throws serials::Error as write() does.
    void finish();
    // After a transfer that broke off: writes what arrived and closes the
    // file, so that the next download can ask for the rest. Throws
    // serials::Error as write() does.
    void keep();
    // After a transfer that will not be completed: closes and deletes the file
    // this writer created, if any. Whether nothing of it is left.
    bool discard();

private:
    void open();
    void flushBuffer();
    [[noreturn]] void fail(qint64 unwritten = 0);

    QFile m_file;
    bool m_created = false;
    QByteArray m_buffer = QByteArray(1024 * 1024, Qt::Uninitialized);
    qint64 m_filled = 0;
};

} // namespace lumatra_swir::serials
