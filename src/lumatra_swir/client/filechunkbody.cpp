#include "lumatra_swir/client/filechunkbody.h"

#include "lumatra_swir/client/errors.h"

#include <algorithm>

namespace lumatra_swir::client {

FileChunkBody::FileChunkBody(QFile &file, const QString &path, qint64 offset, qint64 length,
                             qint64 fileSize)
    : m_file(file), m_path(path), m_offset(offset), m_length(length), m_fileSize(fileSize)
{}

qint64 FileChunkBody::size() const
{
    return m_length;
}

qint64 FileChunkBody::read(char *into, qint64 count)
{
    // A request that was answered before its whole body went out has left
    // the file elsewhere.
    if (m_read == 0 && m_file.pos() != m_offset && !m_file.seek(m_offset))
        throw IOError(QStringLiteral("Cannot read %1: %2").arg(m_path, m_file.errorString()));
    const qint64 wanted = std::min(count, m_length - m_read);
    const qint64 got = wanted > 0 ? m_file.read(into, wanted) : 0;
    if (got != wanted) {
        if (m_file.error() != QFileDevice::NoError)
            throw IOError(QStringLiteral("Cannot read %1: %2").arg(m_path, m_file.errorString()));
        throw IOError(QStringLiteral("%1 became shorter during the upload (%2 of %3 bytes)")
                          .arg(m_path)
                          .arg(m_offset + m_read + std::max<qint64>(got, 0))
                          .arg(m_fileSize));
    }
    m_read += got;
    return got;
}

bool FileChunkBody::rewind()
{
    // The next read seeks back to the chunk's start.
    m_read = 0;
    return true;
}

} // namespace lumatra_swir::client
