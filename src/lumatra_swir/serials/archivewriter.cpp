#include "lumatra_swir/serials/archivewriter.h"

#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/fileoperations.h"
#include "lumatra_swir/serials/linkremoval.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cstring>

namespace lumatra_swir::serials {

ArchiveWriter::ArchiveWriter(const QString &path) : m_file(path) {}

void ArchiveWriter::write(const char *data, qint64 size)
{
    if (!m_file.isOpen())
        open();
    while (size > 0) {
        const qint64 piece = std::min(size, m_buffer.size() - m_filled);
        std::memcpy(m_buffer.data() + m_filled, data, static_cast<size_t>(piece));
        m_filled += piece;
        data += piece;
        size -= piece;
        if (m_filled == m_buffer.size())
            flushBuffer();
    }
}

void ArchiveWriter::continueAt(qint64 offset)
{
    const QString path = m_file.fileName();
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.isJunction() || info.size() != offset)
        throw Error(QStringLiteral("Cannot continue the archive %1: it is not the partial archive "
                                   "of %2 bytes that the download started from")
                        .arg(path)
                        .arg(offset)
                        .toStdString());
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly |
                     QIODevice::Unbuffered))
        fail();
    m_created = true;
}

void ArchiveWriter::finish()
{
    if (!m_file.isOpen())
        open();
    flushBuffer();
    m_file.close();
    // Nothing more to write: the buffer's MiB is not held while the archive
    // unpacks.
    m_buffer = QByteArray();
}

void ArchiveWriter::keep()
{
    if (!m_file.isOpen())
        return;
    flushBuffer();
    m_file.close();
}

bool ArchiveWriter::discard()
{
    m_filled = 0;
    // Closed first: Windows deletes no file that is still open.
    m_file.close();
    if (!m_created)
        return true;
    m_created = false;
    const std::error_code error = removeFile(m_file.fileName());
    return !error || error == std::errc::no_such_file_or_directory;
}

void ArchiveWriter::open()
{
    const QString path = m_file.fileName();
    const QFileInfo info(path);
    // A folder stays: creating the file then fails with the system's reason.
    const bool removed =
        isLink(info) ? removeLink(path) : !info.exists() || info.isDir() || !removeFile(path);
    if (!removed)
        throw Error(QStringLiteral("Cannot write the archive %1: what stands there cannot be "
                                   "removed")
                        .arg(path)
                        .toStdString());
    // NewOnly: the file is created only where nothing is. Unbuffered: the
    // pieces are collected here already.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        fail();
    m_created = true;
}

void ArchiveWriter::flushBuffer()
{
    // A write that fills the volume stores what fits and reports no error;
    // only the next one fails, with the system's reason.
    qint64 written = 0;
    while (written < m_filled) {
        const qint64 count = m_file.write(m_buffer.constData() + written, m_filled - written);
        if (count <= 0)
            fail(m_filled - written);
        written += count;
    }
    m_filled = 0;
}

void ArchiveWriter::fail(qint64 unwritten)
{
    const QString path = m_file.fileName();
    QString reason = m_file.error() == QFileDevice::NoError ? QStringLiteral("nothing was written")
                                                            : m_file.errorString();
    // The system's reason differs between systems (and Qt's file errors do
    // not keep its code), so a full volume is recognised by what it still
    // offers.
    const QStorageInfo volume(QFileInfo(path).absolutePath());
    if (unwritten > 0 && volume.isValid() && volume.bytesAvailable() < unwritten) {
        reason += discard() ? QStringLiteral("; the partial archive is deleted")
                            : QStringLiteral("; the partial archive cannot be deleted");
    }
    throw Error(QStringLiteral("Cannot write the archive %1: %2").arg(path, reason).toStdString());
}

} // namespace lumatra_swir::serials
