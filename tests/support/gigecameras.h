#pragma once

#include <QProcess>
#include <QString>

#include <map>
#include <memory>

namespace lumatra_swir::testsupport {

// GigE Vision cameras emulated by a third-party camera library (Aravis, from
// ../shared/genicam), found through that library's own GenTL producer. Each
// camera answers on an address of its own on loopback.
//
// Discovery broadcasts on every interface, so cameras run only where
// loopback is the only interface: inside the network namespace that
// tests/support/innetns makes. The producer always also reports the
// library's built-in test camera, serial number 1 (`builtInCamera`).
class GigECameras
{
public:
    static constexpr quint64 builtInCamera = 1;

    // Why emulated cameras cannot run here; empty when they can.
    static QString unavailableReason();
    // The folder to name in GENICAM_GENTL64_PATH.
    static QString producerFolder();

    GigECameras() = default;
    // Kills every camera still running.
    ~GigECameras();
    GigECameras(const GigECameras &) = delete;
    GigECameras &operator=(const GigECameras &) = delete;

    // Starts a camera with this serial number (any text) and waits until it
    // answers on its address. Returns why not, or an empty string.
    QString start(const QString &serial);
    // Unplugs the camera at once (SIGKILL).
    void kill(const QString &serial);

private:
    std::map<QString, std::unique_ptr<QProcess>> m_cameras;
    int m_nextAddress = 1;
};

} // namespace lumatra_swir::testsupport
