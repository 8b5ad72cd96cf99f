/*
 * Hands out the cameras of the current transport one at a time. Each construction takes the first
 * listed device that the process-wide registry does not show as held, and close() or destruction
 * gives it back. The registry pairs the transport with the device number, so equal numbers on two
 * transports do not collide. A null m_transport marks a camera that is closed or moved from.
 */
#include "olvix/camera.h"

#include "olvix/error.h"
#include "olvix/transport.h"

#include <mutex>
#include <set>
#include <utility>

namespace olvix {

namespace {

// The devices this process holds open, per transport.
struct Registry
{
    std::mutex mutex;
    std::set<std::pair<const Transport *, quint64>> held;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

void release(const Transport *transport, quint64 device)
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    r.held.erase({transport, device});
}

} // namespace

Camera::Camera(const QString &interfaceName)
{
    if (interfaceName != QLatin1String("GenICam"))
        throw Error(QStringLiteral("unknown interface '%1'").arg(interfaceName));

    Transport &transport = Transport::current();
    const QList<quint64> devices = transport.devices();

    Registry &r = registry();
    // Held across the search and the opening, so that two threads cannot pick the same device.
    const std::lock_guard lock(r.mutex);
    for (const quint64 device : devices) {
        if (r.held.contains({&transport, device}))
            continue;
        transport.open(device);
        // Only after open() has returned: if it throws, the device stays free for another attempt.
        r.held.insert({&transport, device});
        m_transport = &transport;
        m_device = device;
        return;
    }
    throw Error(QStringLiteral("no further camera found on interface 'GenICam'"));
}

Camera::~Camera()
{
    if (!m_transport)
        return;
    try {
        m_transport->close(m_device);
    } catch (...) {
        // Nothing more can be done for a camera that is going away.
    }
    release(m_transport, m_device);
}

Camera::Camera(Camera &&other) noexcept
    : m_transport(std::exchange(other.m_transport, nullptr)), m_device(other.m_device)
{}

quint64 Camera::camera_serial() const
{
    if (!m_transport)
        throw Error(QStringLiteral("camera is closed"));
    return m_transport->serial(m_device);
}

void Camera::close()
{
    if (!m_transport)
        return;
    m_transport->close(m_device);
    // Not reached when the transport throws: the device then stays registered and close() can be
    // repeated.
    release(m_transport, m_device);
    m_transport = nullptr;
}

} // namespace olvix
