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

    // Throws serials::Error (naming the archive and the reason) when the file
    // cannot be created or written.
    void write(const char *data, qint64 size);
    // After a complete transfer: writes what is left and closes the file.
    // Throws serials::Error as write() does.
    void finish();

private:
    void open();
    void flushBuffer();
    [[noreturn]] void fail();

    QFile m_file;
    QByteArray m_buffer = QByteArray(1024 * 1024, Qt::Uninitialized);
    qint64 m_filled = 0;
};

} // namespace lumatra_swir::serials
