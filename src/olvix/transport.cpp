#include "olvix/transport.h"

#include "olvix/gentltransport.h"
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
    // The demo and the tests name their cameras; a set variable, even an
    // empty one, means the simulated bus. Everywhere else the cameras are
    // real ones, found through the camera makers' GenTL producers.
    if (qEnvironmentVariableIsSet("OLVIX_SIM_CAMERAS")) {
        static SimulatedTransport simulated;
        return simulated;
    }
    static GenTlTransport gentl;
    return gentl;
}

void Transport::install(Transport *transport)
{
    installed.store(transport);
}

} // namespace olvix
