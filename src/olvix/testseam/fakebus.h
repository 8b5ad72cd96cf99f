#pragma once

#include "olvix/transport.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace olvix::testseam {

// A transport for tests: cameras and faults are set directly, without the
// environment. It is the layer's transport from construction to destruction.
class FakeBus final : public Transport
{
public:
    FakeBus();
    ~FakeBus() override;

    // Connected cameras (their serial numbers) in enumeration order.
    QList<quint64> cameras;
    // Reading camera_serial of these fails.
    QSet<quint64> failingSerialRead;
    // The first close of each of these fails and leaves the camera open.
    QSet<quint64> failingCloseOnce;
    // When set, every open is refused with this text.
    std::optional<QString> openRefusal;
    // Runs at the start of every construction of a Camera, before the bus is
    // enumerated: the moment the SDK looks at its parameter file.
    std::function<void()> onOpenAttempt;

    // Cameras open right now, in opening order.
    const QList<quint64> &openCameras() const { return m_open; }
    // Cameras ever opened, in opening order.
    const QList<quint64> &openedCameras() const { return m_opened; }

    QList<quint64> devices() override;
    void open(quint64 device) override;
    quint64 serial(quint64 device) override;
    void close(quint64 device) override;

private:
    QList<quint64> m_open;
    QList<quint64> m_opened;
};

} // namespace olvix::testseam
