#pragma once

#include "olvix/transport.h"

namespace olvix {

// A GenICam bus without hardware: the connected cameras are the serial
// numbers listed in OLVIX_SIM_CAMERAS (decimal, separated by commas, blanks
// around them allowed; unset or blank: none). A device's id is its serial
// number. Like the maker's driver, opening a camera reads the parameter file
// and warns about missing correction files unless the file suppresses that.
class SimulatedTransport final : public Transport
{
public:
    // Throws olvix::Error naming the entry when the list is malformed.
    QList<quint64> devices() override;
    void open(quint64 device) override;
    quint64 serial(quint64 device) override { return device; }
    void close(quint64) override {}

    static QList<quint64> parseCameraList(const QString &list);
};

} // namespace olvix
