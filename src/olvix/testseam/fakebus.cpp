/*
 * Serves as the current transport while it lives and takes its cameras and faults from public
 * fields. A refused open records nothing, and a failed close leaves the camera in the open list.
 */
#include "olvix/testseam/fakebus.h"

#include "olvix/error.h"

namespace olvix::testseam {

FakeBus::FakeBus()
{
    Transport::install(this);
}

FakeBus::~FakeBus()
{
    Transport::install(nullptr);
}

QList<quint64> FakeBus::devices()
{
    if (onOpenAttempt)
        onOpenAttempt();
    return cameras;
}

void FakeBus::open(quint64 device)
{
    if (openRefusal)
        throw Error(*openRefusal);
    m_open.append(device);
    m_opened.append(device);
}

quint64 FakeBus::serial(quint64 device)
{
    if (failingSerialRead.contains(device))
        throw Error(QStringLiteral("camera %1: serial number cannot be read").arg(device));
    return device;
}

void FakeBus::close(quint64 device)
{
    // remove() reports whether the serial was in the set while taking it out, so the next close
    // goes through.
    if (failingCloseOnce.remove(device))
        throw Error(QStringLiteral("camera %1: close failed").arg(device));
    m_open.removeAll(device);
}

} // namespace olvix::testseam
