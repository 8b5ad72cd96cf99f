#pragma once

#include <QString>
#include <QtGlobal>

namespace olvix {

class Transport;

// One opened camera. Construction opens the next connected camera of the
// interface that this process does not hold open yet; when there is none, or
// the camera refuses, it throws olvix::Error with the reason. The camera is
// held until close() or destruction.
class Camera
{
public:
    // The only interface is "GenICam"; any other name throws olvix::Error.
    // (The maker's SDK calls the parameter `interface`, a reserved word for
    // some Windows compilers.)
    explicit Camera(const QString &interfaceName);
    ~Camera();

    Camera(Camera &&other) noexcept;
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;
    Camera &operator=(Camera &&) = delete;

    // Throws olvix::Error when the camera cannot be read or is closed.
    quint64 camera_serial() const;

    // Does nothing when already closed. Throws olvix::Error when the camera
    // fails to close; it then stays open and a later close() tries again.
    void close();

    bool isOpen() const { return m_transport != nullptr; }

private:
    Transport *m_transport = nullptr;
    quint64 m_device = 0;
};

} // namespace olvix
