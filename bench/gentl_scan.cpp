// One camera scan through the GenTL producers of GENICAM_GENTL64_PATH, timed
// inside the process, in one of two ways:
//
//   bench_gentl_scan producer   the producer's own enumeration: the GenTL
//                               calls a scan needs and nothing else (load,
//                               GCInitLib, TLOpen, the interface and device
//                               updates, each device's id and serial number,
//                               a read-only open and close per device)
//   bench_gentl_scan program    serials::connectedSerials(), as the window and
//                               lumatra-swir scan call it: the parameter-file
//                               guard around the GenTL transport
//
// Prints one line of "name=milliseconds" fields and the serial numbers found.
// ProgramData must name a folder that holds olvix/.
#include "lumatra_swir/serials/connectedserials.h"
#include "olvix/gentl.h"
#include "olvix/producerfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <dlfcn.h>

#include <cstdio>
#include <string>

using namespace olvix::gentl;

namespace {

// Dividing the nanosecond count as a double keeps fractions that QElapsedTimer::elapsed() would
// drop: 1,500,000 ns gives 1.5 ms.
double milliseconds(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Looks up an exported symbol and casts it to the function pointer type T. A symbol that cannot be
// found ends the whole process with status 1, so callers use the result without a null check.
template<typename T> T function(void *library, const char *name)
{
    void *address = dlsym(library, name);
    if (!address) {
        std::fprintf(stderr, "bench_gentl_scan: a producer lacks %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<T>(address);
}

// Adapts the GenTL convention for text results: the call receives a buffer and its size, 1024
// bytes on entry. The string ends at the first zero byte, and any status other than success gives
// an empty string.
std::string text(const auto &call)
{
    char buffer[1024] = {};
    std::size_t size = sizeof buffer;
    return call(buffer, &size) == GC_ERR_SUCCESS ? std::string(buffer) : std::string();
}

int producerScan()
{
    // These four sums grow over all producers and interfaces, while `total` also covers reading
    // the search path and everything between the steps. The four therefore need not add up to the
    // total.
    double load = 0, update = 0, info = 0, open = 0;
    QStringList serials;
    QElapsedTimer total;
    total.start();
    const olvix::ProducerFiles producers =
        olvix::producerFiles(qEnvironmentVariable("GENICAM_GENTL64_PATH"));
    for (const QString &path : producers.files) {
        QElapsedTimer step;
        step.start();
        // Producers export the same function names, so RTLD_LOCAL keeps each library's symbols
        // apart and the lookups go through its own handle. RTLD_NOW resolves functions here, which
        // puts that cost into the load time.
        void *library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            continue;
        const auto initLib = function<PGCInitLib>(library, "GCInitLib");
        const auto tlOpen = function<PTLOpen>(library, "TLOpen");
        const auto updateInterfaces =
            function<PTLUpdateInterfaceList>(library, "TLUpdateInterfaceList");
        const auto interfaceCount = function<PTLGetNumInterfaces>(library, "TLGetNumInterfaces");
        const auto interfaceId = function<PTLGetInterfaceID>(library, "TLGetInterfaceID");
        const auto openInterface = function<PTLOpenInterface>(library, "TLOpenInterface");
        const auto updateDevices = function<PIFUpdateDeviceList>(library, "IFUpdateDeviceList");
        const auto deviceCount = function<PIFGetNumDevices>(library, "IFGetNumDevices");
        const auto deviceId = function<PIFGetDeviceID>(library, "IFGetDeviceID");
        const auto deviceInfo = function<PIFGetDeviceInfo>(library, "IFGetDeviceInfo");
        const auto openDevice = function<PIFOpenDevice>(library, "IFOpenDevice");
        const auto closeDevice = function<PDevClose>(library, "DevClose");
        TL_HANDLE system = nullptr;
        // GCInitLib has to succeed before the producer is used, and the short circuit skips TLOpen
        // when it does not. A producer that fails here leaves the loop before its time is added to
        // `load`; only the total contains it.
        if (initLib() != GC_ERR_SUCCESS || tlOpen(&system) != GC_ERR_SUCCESS)
            continue;
        load += milliseconds(step);

        step.restart();
        bool8_t changed = 0;
        // The interface count and the indexed IDs refer to the list that this update builds, so it
        // comes first. The last argument limits the search to 1000 ms.
        updateInterfaces(system, &changed, 1000);
        std::uint32_t interfaces = 0;
        interfaceCount(system, &interfaces);
        update += milliseconds(step);
        for (std::uint32_t i = 0; i < interfaces; ++i) {
            // The update time gathers the interface search above plus, for each interface, its
            // opening and its device search. With two interfaces, three stretches are added.
            step.restart();
            const std::string id =
                text([&](char *b, std::size_t *s) { return interfaceId(system, i, b, s); });
            IF_HANDLE handle = nullptr;
            openInterface(system, id.c_str(), &handle);
            updateDevices(handle, &changed, 1000);
            update += milliseconds(step);

            step.restart();
            std::uint32_t devices = 0;
            deviceCount(handle, &devices);
            std::vector<std::string> ids;
            for (std::uint32_t d = 0; d < devices; ++d) {
                // The IDs are kept because the serial number query needs the newest one at once
                // and the opening loop below needs them all again.
                ids.push_back(
                    text([&](char *b, std::size_t *s) { return deviceId(handle, d, b, s); }));
                INFO_DATATYPE type = 0;
                // A query that fails still appends an empty entry, so `found` then shows two
                // commas in a row, as in "A,,B".
                serials.append(QString::fromStdString(text([&](char *b, std::size_t *s) {
                    return deviceInfo(handle, ids.back().c_str(), DEVICE_INFO_SERIAL_NUMBER, &type,
                                      b, s);
                })));
            }
            info += milliseconds(step);

            step.restart();
            // Opening runs in a loop of its own so that its cost stays out of `info`.
            for (const std::string &device : ids) {
                DEV_HANDLE opened = nullptr;
                // Only a device that did open is closed; a refused one still adds its attempt to
                // the open time.
                if (openDevice(handle, device.c_str(), DEVICE_ACCESS_READONLY, &opened) ==
                    GC_ERR_SUCCESS)
                    closeDevice(opened);
            }
            open += milliseconds(step);
        }
    }
    std::printf("producer total=%.1f load=%.1f update=%.1f info=%.1f open=%.1f found=%s\n",
                milliseconds(total), load, update, info, open,
                qPrintable(serials.join(QLatin1Char(','))));
    return 0;
}

int programScan()
{
    QElapsedTimer total;
    total.start();
    const QList<quint64> found = lumatra_swir::serials::connectedSerials();
    // Taken before the numbers are turned into text, so formatting is not part of the measured
    // scan.
    const double elapsed = milliseconds(total);
    QStringList serials;
    for (const quint64 serial : found)
        serials.append(QString::number(serial));
    std::printf("program total=%.1f found=%s\n", elapsed,
                qPrintable(serials.join(QLatin1Char(','))));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication application(argc, argv);
    // The first argument is the program name, so a size of 2 means exactly one mode word.
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 2 && arguments[1] == QLatin1String("producer"))
        return producerScan();
    if (arguments.size() == 2 && arguments[1] == QLatin1String("program"))
        return programScan();
    std::fprintf(stderr, "usage: bench_gentl_scan producer|program\n");
    return 2;
}
