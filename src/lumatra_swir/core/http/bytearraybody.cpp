/*
 * Serves a body from bytes in memory, through a position that read() advances and rewind() resets.
 */
#include "lumatra_swir/core/http/bytearraybody.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumatra_swir::core::http {

ByteArrayBody::ByteArrayBody(QByteArray bytes) : _bytes(std::move(bytes)) {}

qint64 ByteArrayBody::size() const
{
    return _bytes.size();
}

qint64 ByteArrayBody::read(char *into, qint64 count)
{
    // The last piece may be short: with 8 of 10 bytes taken, asking for 5 yields 2, then 0.
    const qint64 taken = std::min(count, _bytes.size() - _at);
    if (taken > 0)
        std::memcpy(into, _bytes.constData() + _at, static_cast<size_t>(taken));
    _at += taken;
    return taken;
}

bool ByteArrayBody::rewind()
{
    _at = 0;
    return true;
}

} // namespace lumatra_swir::core::http
