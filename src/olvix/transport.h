#pragma once

#include <QList>
#include <QtGlobal>

namespace olvix {

// The GenICam bus that cameras are opened on. Devices are identified by an
// id that is stable while they stay connected. Unless another one has been
// installed (tests install theirs through the test seam), the simulated
// transport serves while OLVIX_SIM_CAMERAS is set, the GenTL transport
// otherwise.
class Transport
{
public:
    Transport() = default;
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;
    virtual ~Transport() = default;

    // Connected devices in enumeration order. Throws olvix::Error when the
    // bus cannot be enumerated.
    virtual QList<quint64> devices() = 0;
    // Each throws olvix::Error when the device refuses.
    virtual void open(quint64 device) = 0;
    virtual quint64 serial(quint64 device) = 0;
    virtual void close(quint64 device) = 0;

    static Transport &current();
    // Makes `transport` current; nullptr goes back to the choice above.
    // The caller keeps ownership and uninstalls it before destroying it.
    static void install(Transport *transport);
};

} // namespace olvix
