/*
 * Serves a request body out of one byte array, with m_at marking how far reading has come.
 */
#include "lumatra_swir/http/bytearraybody.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumatra_swir::http {

ByteArrayBody::ByteArrayBody(QByteArray bytes) : m_bytes(std::move(bytes)) {}

qint64 ByteArrayBody::size() const
{
    return m_bytes.size();
}

qint64 ByteArrayBody::read(char *into, qint64 count)
{
    // With 10 bytes, m_at 8 and count 4 this is 2; at the end, 0.
    const qint64 taken = std::min(count, m_bytes.size() - m_at);
    if (taken > 0)
        std::memcpy(into, m_bytes.constData() + m_at, static_cast<size_t>(taken));
    m_at += taken;
    return taken;
}

bool ByteArrayBody::rewind()
{
    m_at = 0;
    return true;
}

} // namespace lumatra_swir::http
