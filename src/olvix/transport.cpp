#include "olvix/transport.h"

#include "olvix/simulatedtransport.h"

#include <atomic>

namespace olvix {

namespace {
std::atomic<Transport *> installed{nullptr};
} // namespace

Transport &Transport::current()
{
    if (Transport *transport = installed.load())
        return *transport;
    static SimulatedTransport simulated;
    return simulated;
}

void Transport::install(Transport *transport)
{
    installed.store(transport);
}

} // namespace olvix
