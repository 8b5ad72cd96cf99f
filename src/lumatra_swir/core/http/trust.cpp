/*
 * Keeps one PEM text for the whole process behind a mutex; readers get their own copy, which a
 * later change leaves alone.
 */
#include "lumatra_swir/core/http/trust.h"

#include <mutex>

namespace lumatra_swir::core::http {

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
    return stored();
}

} // namespace lumatra_swir::core::http
