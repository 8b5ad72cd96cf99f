#pragma once

#include "olvix/gentlproducer.h"
#include "olvix/transport.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace olvix {

// Cameras found through the GenICam transport layer: every GenTL producer
// that GENICAM_GENTL64_PATH names (producerfiles.h) is asked for its
// interfaces and their devices, and a device's serial number is read from its
// device info without opening it.
//
// A device's id is its serial number. Only decimal serial numbers are cameras
// of ours; the same camera seen through two producers or interfaces is listed
// once, where it was seen first. A producer that cannot be used is logged and
// left out; the others still serve.
//
// One enumeration serves a whole round of openings: devices() asks the
// producers afresh only while no device is open, so opening N cameras one
// after the other costs one enumeration, not N + 1.
class GenTlTransport final : public Transport
{
public:
    // How long a producer may wait for devices to answer on one interface.
    // GigE Vision cameras answer discovery within a second; USB producers
    // answer at once whatever the value.
    static constexpr std::uint64_t updateTimeoutMs = 1000;

    GenTlTransport();
    ~GenTlTransport() override;

    QList<quint64> devices() override;
    // Opens the device read-only, so that a camera another program streams
    // from is still listed; one that refuses even that is listed from its
    // device info.
    void open(quint64 device) override;
    quint64 serial(quint64 device) override { return device; }
    void close(quint64 device) override;

private:
    struct Found
    {
        GenTlProducer *producer = nullptr;
        GenTlDevice device;
        gentl::DEV_HANDLE handle = nullptr;
        bool held = false;
    };

    void enumerate();
    GenTlProducer *producer(const QString &path);
    Found &found(quint64 serial);

    std::mutex m_mutex;
    // Producers stay loaded and initialised once they have served.
    std::map<QString, std::unique_ptr<GenTlProducer>> m_producers;
    // The latest enumeration, in the order the cameras were seen.
    std::vector<std::pair<quint64, Found>> m_found;
    int m_held = 0;
};

} // namespace olvix
