#include "lumatra_swir/serials/seriallock.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace lumatra_swir::serials {

namespace {

struct Registry
{
    std::mutex mutex;
    std::condition_variable released;
    std::set<quint64> held;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

SerialLock::SerialLock(quint64 serial) : m_serial(serial)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    r.released.wait(lock, [&] { return !r.held.contains(serial); });
    r.held.insert(serial);
}

SerialLock::~SerialLock()
{
    Registry &r = registry();
    {
        const std::lock_guard lock(r.mutex);
        r.held.erase(m_serial);
    }
    r.released.notify_all();
}

} // namespace lumatra_swir::serials
