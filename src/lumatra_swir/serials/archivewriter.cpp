#include "lumatra_swir/serials/archivewriter.h"

#include "lumatra_swir/serials/errors.h"

#include <QDir>
#include <QFileInfo>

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

void ArchiveWriter::finish()
{
    if (!m_file.isOpen())
        open();
    flushBuffer();
    if (!m_file.flush())
        fail();
    m_file.close();
}

void ArchiveWriter::open()
{
    const QString path = m_file.fileName();
    const QFileInfo info(path);
    const bool link = info.isSymLink() || info.isJunction();
    // A link to a folder is a folder entry on Windows, a file elsewhere.
    if ((link || (info.exists() && !info.isDir())) && !QFile::remove(path) &&
        !(link && QDir().rmdir(path)))
        throw Error(QStringLiteral("Cannot write the archive %1: what stands there cannot be "
                                   "removed")
                        .arg(path)
                        .toStdString());
    // NewOnly: the file is created only where nothing is.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fail();
}

void ArchiveWriter::flushBuffer()
{
    if (m_filled > 0 && m_file.write(m_buffer.constData(), m_filled) != m_filled)
        fail();
    m_filled = 0;
}

void ArchiveWriter::fail()
{
    throw Error(QStringLiteral("Cannot write the archive %1: %2")
                    .arg(m_file.fileName(), m_file.errorString())
                    .toStdString());
}

} // namespace lumatra_swir::serials
