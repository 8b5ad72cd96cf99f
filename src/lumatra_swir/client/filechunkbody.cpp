#include "lumatra_swir/client/filechunkbody.h"

#include "lumatra_swir/client/errors.h"

#include <algorithm>

namespace lumatra_swir::client {

FileChunkBody::FileChunkBody(QFile &file, const QString &path, qint64 offset, qint64 length,
                             qint64 fileSize)
    : _file(file), _path(path), _offset(offset), _length(length), _fileSize(fileSize)
{}

qint64 FileChunkBody::size() const
{
    return _length;
}

qint64 FileChunkBody::read(char *into, qint64 count)
{
    // A request that was answered before its whole body went out has left
    // the file elsewhere.
    if (_read == 0 && _file.pos() != _offset && !_file.seek(_offset))
        throw IOError(QStringLiteral("Cannot read %1: %2").arg(_path, _file.errorString()));
    const qint64 wanted = std::min(count, _length - _read);
    const qint64 got = wanted > 0 ? _file.read(into, wanted) : 0;
    if (got != wanted) {
        if (_file.error() != QFileDevice::NoError)
            throw IOError(QStringLiteral("Cannot read %1: %2").arg(_path, _file.errorString()));
        throw IOError(QStringLiteral("%1 became shorter during the upload (%2 of %3 bytes)")
                          .arg(_path)
                          .arg(_offset + _read + std::max<qint64>(got, 0))
                          .arg(_fileSize));
    }
    _read += got;
    return got;
}

bool FileChunkBody::rewind()
{
    // The next read seeks back to the chunk's start.
    _read = 0;
    return true;
}

} // namespace lumatra_swir::client
