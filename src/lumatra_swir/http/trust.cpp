/*
 * Holds one PEM text for the whole process behind a mutex, and separately cuts the certificate
 * blocks out of a PEM text.
 */
#include "lumatra_swir/http/trust.h"

#include <mutex>

namespace lumatra_swir::http {

namespace {

std::mutex guard;
QByteArray &stored()
{
    static QByteArray pem;
    return pem;
}

} // namespace

void setExtraAuthorities(const QByteArray &pem)
{
    const std::lock_guard lock(guard);
    stored() = pem;
}

QByteArray extraAuthorities()
{
    const std::lock_guard lock(guard);
    // The copy is made before the lock is released.
    return stored();
}

QByteArray certificateBlocks(const QByteArray &pem)
{
    static constexpr QByteArrayView begin = "-----BEGIN CERTIFICATE-----";
    static constexpr QByteArrayView end = "-----END CERTIFICATE-----";
    QByteArray blocks;
    qsizetype from = 0;
    while (true) {
        const qsizetype first = pem.indexOf(begin, from);
        if (first < 0)
            break;
        const qsizetype last = pem.indexOf(end, first + begin.size());
        // A block without its end line stops the scan; the complete blocks before it are kept.
        if (last < 0)
            break;
        from = last + end.size();
        blocks += pem.mid(first, from - first);
        blocks += '\n';
    }
    return blocks;
}

} // namespace lumatra_swir::http
