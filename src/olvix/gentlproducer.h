#pragma once

#include "olvix/gentl.h"
#include "olvix/sharedlibrary.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <string>

namespace olvix {

// A device as one interface of a producer reports it, before it is opened.
struct GenTlDevice
{
    gentl::IF_HANDLE interfaceHandle = nullptr;
    QString interfaceId;
    // The producer's own id, handed back to it unchanged.
    std::string id;
    // As the producer reports it: GenICam allows any text.
    QString serialNumber;
};

// One GenTL producer (.cti): loaded, its functions resolved, initialised and
// its system module open for as long as the object lives. Interfaces are
// opened as they appear and stay open with it.
//
// Once initialised, the library is never unloaded: producers register types
// and start threads that outlive GCCloseLib (Aravis's producer crashes when
// it is loaded a second time after dlclose).
class GenTlProducer
{
public:
    // Throws olvix::Error with the reason (the system's, or the producer's
    // own text) when the file cannot be loaded, lacks a function or does not
    // start.
    explicit GenTlProducer(const QString &path);
    ~GenTlProducer();

    GenTlProducer(const GenTlProducer &) = delete;
    GenTlProducer &operator=(const GenTlProducer &) = delete;

    const QString &path() const { return m_path; }

    // Updates the interface list and each interface's device list, every
    // update waiting at most `timeoutMs`, and returns the devices in the
    // producer's order. Throws olvix::Error when there is no interface list;
    // an interface or device that fails is reported to the discovery log and
    // left out.
    QList<GenTlDevice> devices(std::uint64_t timeoutMs);

    // Each throws olvix::Error with the producer's reason.
    gentl::DEV_HANDLE openReadOnly(const GenTlDevice &device);
    void close(gentl::DEV_HANDLE device);

private:
    struct Functions
    {
        gentl::PGCInitLib GCInitLib = nullptr;
        gentl::PGCCloseLib GCCloseLib = nullptr;
        gentl::PGCGetLastError GCGetLastError = nullptr;
        gentl::PTLOpen TLOpen = nullptr;
        gentl::PTLClose TLClose = nullptr;
        gentl::PTLUpdateInterfaceList TLUpdateInterfaceList = nullptr;
        gentl::PTLGetNumInterfaces TLGetNumInterfaces = nullptr;
        gentl::PTLGetInterfaceID TLGetInterfaceID = nullptr;
        gentl::PTLOpenInterface TLOpenInterface = nullptr;
        gentl::PIFClose IFClose = nullptr;
        gentl::PIFUpdateDeviceList IFUpdateDeviceList = nullptr;
        gentl::PIFGetNumDevices IFGetNumDevices = nullptr;
        gentl::PIFGetDeviceID IFGetDeviceID = nullptr;
        gentl::PIFGetDeviceInfo IFGetDeviceInfo = nullptr;
        gentl::PIFOpenDevice IFOpenDevice = nullptr;
        gentl::PDevClose DevClose = nullptr;
    };

    void resolveFunctions();
    gentl::IF_HANDLE openInterface(const std::string &id);
    QList<GenTlDevice> interfaceDevices(gentl::IF_HANDLE handle, const QString &interfaceId,
                                        std::uint64_t timeoutMs);
    // "<function> failed: <the producer's text> (<code>)", read right after
    // the failing call on the same thread.
    QString failure(const char *function, gentl::GC_ERROR code) const;
    void closeAll() noexcept;

    QString m_path;
    SharedLibrary m_library;
    Functions m_api;
    gentl::TL_HANDLE m_system = nullptr;
    std::map<std::string, gentl::IF_HANDLE> m_interfaces;
};

} // namespace olvix
