#pragma once

#include <QtGlobal>

namespace lumatra_swir::serials {

// Holds the archive path of one serial number for this process: while one
// download fetches, unpacks and deletes <serial>.zip, a second download of
// the same serial (another worker thread) waits here instead of writing the
// same file at the same time. Different serials never wait for each other.
// The holder need not stay on one thread, but a thread that waits for a
// serial it already holds waits forever.
class SerialLock
{
public:
    explicit SerialLock(quint64 serial);
    ~SerialLock();
    SerialLock(const SerialLock &) = delete;
    SerialLock &operator=(const SerialLock &) = delete;

private:
    quint64 m_serial;
};

} // namespace lumatra_swir::serials
