// A GenTL producer of the tests' own, with fixed devices and no hardware.
//
// Its devices come from LUMATRA_TEST_GENTL_DEVICES, read at every update:
// interfaces separated by "|", each "name:serial,serial,...". A device's id
// is "<interface>/<position>"; a serial number that starts with "!" is a
// device that refuses to be opened (another program holds it). Each open and
// close is appended as a line to the file LUMATRA_TEST_GENTL_JOURNAL names:
// "open <id> <access flags>", "close <id>"; so is each device-list update,
// "update <interface>".
//
// Variants: LUMATRA_TEST_PRODUCER_LACKS_DEVICE_INFO leaves IFGetDeviceInfo
// out; LUMATRA_TEST_PRODUCER_INIT_FAILS refuses GCInitLib with a text of its
// own.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
// C linkage keeps the function names unmangled, so a program that loads the library can look them
// up by name.
#define PRODUCER_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps these functions exported even where the build hides symbols by default.
#define PRODUCER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using GC_ERROR = std::int32_t;

namespace {

constexpr GC_ERROR success = 0;
constexpr GC_ERROR genericError = -1001;
constexpr GC_ERROR notInitialised = -1002;
constexpr GC_ERROR notImplemented = -1003;
constexpr GC_ERROR accessDenied = -1005;
constexpr GC_ERROR invalidHandle = -1006;
constexpr GC_ERROR invalidId = -1007;
constexpr GC_ERROR invalidIndex = -1017;
constexpr GC_ERROR bufferTooSmall = -1016;
constexpr std::int32_t infoSerialNumber = 7;
constexpr std::int32_t typeString = 1;

struct Device
{
    std::string id;
    std::string serial;
};

struct Interface
{
    std::string name;
    // Empty until IFUpdateDeviceList fills it; each later update rebuilds it from the variable.
    std::vector<Device> devices;
};

// What a device handle points to. It holds a copy of the id, not a pointer to the Device, because
// a device-list update may destroy that Device while the handle is still open, and DevClose needs
// the id for the journal.
struct Opened
{
    std::string id;
};

bool initialised = false;
// Its address serves as the system handle that TLOpen hands out.
bool systemOpen = false;
// Interfaces are never removed, so that their handles stay valid.
std::vector<std::unique_ptr<Interface>> interfaces;
// Kept per thread, so a caller reads the failure of its own thread. Successful calls don't reset
// the pair: it describes the latest failure, not the latest call.
thread_local GC_ERROR lastCode = success;
thread_local std::string lastText;

// Records the failure for GCGetLastError and returns the code, so a function can fail in one
// return statement.
GC_ERROR fail(GC_ERROR code, std::string text)
{
    lastCode = code;
    lastText = std::move(text);
    return code;
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    // Empty parts are dropped: "A1,,B2" gives A1 and B2, and an empty text gives no parts at all.
    while (std::getline(stream, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// name -> serial numbers, as the variable says now.
std::vector<std::pair<std::string, std::vector<std::string>>> configuredInterfaces()
{
    std::vector<std::pair<std::string, std::vector<std::string>>> result;
    const char *value = std::getenv("LUMATRA_TEST_GENTL_DEVICES");
    // An unset variable reads as an empty text and so gives no interfaces; a std::string must not
    // be built from a null pointer.
    for (const std::string &entry : split(value ? value : "", '|')) {
        // Without a colon the whole entry is the name and the interface has no devices:
        // "if0:A1,!B2|if1" gives if0 with A1 and !B2, then if1 with none.
        const std::size_t colon = entry.find(':');
        const std::string name = entry.substr(0, colon);
        result.emplace_back(name, colon == std::string::npos ? std::vector<std::string>{}
                                                             : split(entry.substr(colon + 1), ','));
    }
    return result;
}

void journal(const std::string &line)
{
    const char *path = std::getenv("LUMATRA_TEST_GENTL_JOURNAL");
    if (!path)
        return;
    // Opened in append mode and closed again for each line, so the line has left this process's
    // buffer before the producer call returns. A journal that can't be opened is skipped without
    // failing the call.
    if (std::FILE *file = std::fopen(path, "ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// Answers a text the way callers ask for it: first with a null buffer to learn the size, then with
// a buffer. The size counts the terminating zero, so "A1B2" needs 5; a buffer of 4 is refused,
// untouched, and the size is set to 5.
GC_ERROR copyText(const std::string &text, char *buffer, std::size_t *size)
{
    if (!size)
        return fail(-1009, "no size");
    const std::size_t needed = text.size() + 1;
    if (!buffer) {
        *size = needed;
        return success;
    }
    if (*size < needed) {
        *size = needed;
        return fail(bufferTooSmall, "buffer too small");
    }
    std::memcpy(buffer, text.c_str(), needed);
    *size = needed;
    return success;
}

// Compares addresses and never reads through the handle, so a null or foreign one gives null.
Interface *interfaceFor(void *handle)
{
    for (const auto &interface_ : interfaces)
        if (interface_.get() == handle)
            return interface_.get();
    return nullptr;
}

// The result points into the interface's device list and is valid only until the next update of
// that list. A null id matches nothing.
const Device *deviceFor(const Interface &interface_, const char *id)
{
    for (const Device &device : interface_.devices)
        if (id && device.id == id)
            return &device;
    return nullptr;
}

} // namespace

PRODUCER_EXPORT GC_ERROR GCInitLib()
{
#ifdef LUMATRA_TEST_PRODUCER_INIT_FAILS
    // The initialised flag stays false, so TLOpen fails after this too.
    return fail(genericError, "the test producer's licence has expired");
#else
    initialised = true;
    return success;
#endif
}

PRODUCER_EXPORT GC_ERROR GCCloseLib()
{
    initialised = false;
    return success;
}

// Returns the outcome of copying the text, not the recorded code, which goes to the first
// argument.
PRODUCER_EXPORT GC_ERROR GCGetLastError(GC_ERROR *code, char *text, std::size_t *size)
{
    if (code)
        *code = lastCode;
    return copyText(lastText, text, size);
}

PRODUCER_EXPORT GC_ERROR TLOpen(void **system)
{
    if (!initialised)
        return fail(notInitialised, "GCInitLib was not called");
    systemOpen = true;
    *system = &systemOpen;
    return success;
}

PRODUCER_EXPORT GC_ERROR TLClose(void *)
{
    systemOpen = false;
    return success;
}

PRODUCER_EXPORT GC_ERROR TLUpdateInterfaceList(void *, std::uint8_t *changed, std::uint64_t)
{
    // Adds only names not yet listed, so a name given twice becomes one interface. The serial
    // numbers are left to IFUpdateDeviceList.
    for (const auto &[name, serials] : configuredInterfaces()) {
        bool known = false;
        for (const auto &interface_ : interfaces)
            known = known || interface_->name == name;
        if (!known)
            interfaces.push_back(std::make_unique<Interface>(Interface{name, {}}));
    }
    if (changed)
        *changed = 1;
    return success;
}

PRODUCER_EXPORT GC_ERROR TLGetNumInterfaces(void *, std::uint32_t *count)
{
    *count = static_cast<std::uint32_t>(interfaces.size());
    return success;
}

PRODUCER_EXPORT GC_ERROR TLGetInterfaceID(void *, std::uint32_t index, char *id, std::size_t *size)
{
    if (index >= interfaces.size())
        return fail(invalidIndex, "no such interface");
    return copyText(interfaces[index]->name, id, size);
}

// The handle is the listed interface itself: opening it twice gives the same handle, and IFClose
// has nothing to release.
PRODUCER_EXPORT GC_ERROR TLOpenInterface(void *, const char *id, void **handle)
{
    for (const auto &interface_ : interfaces) {
        if (interface_->name == id) {
            *handle = interface_.get();
            return success;
        }
    }
    return fail(invalidId, "no such interface");
}

PRODUCER_EXPORT GC_ERROR IFClose(void *)
{
    return success;
}

PRODUCER_EXPORT GC_ERROR IFUpdateDeviceList(void *handle, std::uint8_t *changed, std::uint64_t)
{
    Interface *interface_ = interfaceFor(handle);
    if (!interface_)
        return fail(invalidHandle, "no such interface");
    journal("update " + interface_->name);
    // Cleared first so that positions restart at 0; an interface the variable no longer names ends
    // up without devices.
    interface_->devices.clear();
    for (const auto &[name, serials] : configuredInterfaces()) {
        if (name != interface_->name)
            continue;
        // The position is the count of devices listed so far: "if0:A1,!B2" gives if0/0 and if0/1.
        // The "!" stays in the stored serial number, where IFOpenDevice looks for it.
        for (const std::string &serial : serials)
            interface_->devices.push_back(
                {name + "/" + std::to_string(interface_->devices.size()), serial});
    }
    if (changed)
        *changed = 1;
    return success;
}

PRODUCER_EXPORT GC_ERROR IFGetNumDevices(void *handle, std::uint32_t *count)
{
    const Interface *interface_ = interfaceFor(handle);
    if (!interface_)
        return fail(invalidHandle, "no such interface");
    *count = static_cast<std::uint32_t>(interface_->devices.size());
    return success;
}

PRODUCER_EXPORT GC_ERROR IFGetDeviceID(void *handle, std::uint32_t index, char *id,
                                       std::size_t *size)
{
    const Interface *interface_ = interfaceFor(handle);
    if (!interface_ || index >= interface_->devices.size())
        return fail(invalidIndex, "no such device");
    return copyText(interface_->devices[index].id, id, size);
}

#ifndef LUMATRA_TEST_PRODUCER_LACKS_DEVICE_INFO
PRODUCER_EXPORT GC_ERROR IFGetDeviceInfo(void *handle, const char *id, std::int32_t what,
                                         std::int32_t *type, void *buffer, std::size_t *size)
{
    const Interface *interface_ = interfaceFor(handle);
    const Device *device = interface_ ? deviceFor(*interface_, id) : nullptr;
    if (!device)
        return fail(invalidId, "no such device");
    if (what != infoSerialNumber)
        return fail(notImplemented, "only the serial number is known");
    *type = typeString;
    // The mark is not part of the number reported: "!B2" is answered as B2.
    const std::string serial = device->serial[0] == '!' ? device->serial.substr(1) : device->serial;
    return copyText(serial, static_cast<char *>(buffer), size);
}
#endif

PRODUCER_EXPORT GC_ERROR IFOpenDevice(void *handle, const char *id, std::int32_t access,
                                      void **opened)
{
    const Interface *interface_ = interfaceFor(handle);
    const Device *device = interface_ ? deviceFor(*interface_, id) : nullptr;
    if (!device)
        return fail(invalidId, "no such device");
    // Tested before the journal line is written, so a refused open leaves no trace there.
    if (device->serial[0] == '!')
        return fail(accessDenied, "another program holds the device");
    journal("open " + device->id + " " + std::to_string(access));
    *opened = new Opened{device->id};
    return success;
}

PRODUCER_EXPORT GC_ERROR DevClose(void *handle)
{
    const auto *opened = static_cast<Opened *>(handle);
    // Written before the delete, since the line needs the id. The handle must come from
    // IFOpenDevice and be closed only once.
    journal("close " + opened->id);
    delete opened;
    return success;
}
