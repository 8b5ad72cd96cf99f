/*
 * Drives one producer library through its C functions and turns their error codes into exceptions
 * that carry the producer's own text. Construction resolves the functions, initialises the library
 * and opens its system; devices() then walks the interfaces and, through interfaceDevices(), the
 * devices of each. Opened interfaces are kept in m_interfaces and reused by later calls, so the
 * interface handle stored in a GenTlDevice stays usable until the producer object is destroyed. A
 * failing interface or device costs only itself, while a failure to list the interfaces ends the
 * whole call.
 */
#include "olvix/gentlproducer.h"

#include "olvix/error.h"
#include "olvix/sdklogger.h"

#include <QStringList>

#include <algorithm>

namespace olvix {

using namespace gentl;

namespace {

// Ids and serial numbers are short; a producer that asks for more than this
// is not believed.
constexpr std::size_t maxTextSize = 64 * 1024;

// Returns null for a code without a name here, GC_ERR_SUCCESS included; failure() then prints the
// number.
const char *errorName(GC_ERROR code)
{
    switch (code) {
    case GC_ERR_ERROR:
        return "GC_ERR_ERROR";
    case GC_ERR_NOT_INITIALIZED:
        return "GC_ERR_NOT_INITIALIZED";
    case GC_ERR_NOT_IMPLEMENTED:
        return "GC_ERR_NOT_IMPLEMENTED";
    case GC_ERR_RESOURCE_IN_USE:
        return "GC_ERR_RESOURCE_IN_USE";
    case GC_ERR_ACCESS_DENIED:
        return "GC_ERR_ACCESS_DENIED";
    case GC_ERR_INVALID_HANDLE:
        return "GC_ERR_INVALID_HANDLE";
    case GC_ERR_INVALID_ID:
        return "GC_ERR_INVALID_ID";
    case GC_ERR_NO_DATA:
        return "GC_ERR_NO_DATA";
    case GC_ERR_INVALID_PARAMETER:
        return "GC_ERR_INVALID_PARAMETER";
    case GC_ERR_IO:
        return "GC_ERR_IO";
    case GC_ERR_TIMEOUT:
        return "GC_ERR_TIMEOUT";
    case GC_ERR_BUFFER_TOO_SMALL:
        return "GC_ERR_BUFFER_TOO_SMALL";
    default:
        return nullptr;
    }
}

// Runs `call(buffer, &size)`, a GenTL function that writes a NUL-terminated
// text, with room enough for what it reports, and returns the text up to its
// first NUL.
template<typename Call> GC_ERROR readText(const Call &call, std::string &text)
{
    std::string buffer(256, '\0');
    std::size_t size = buffer.size();
    GC_ERROR result = call(buffer.data(), &size);
    // A second try is made only when the producer asks for more than it was given, within the
    // limit. For 300 bytes the first call fails with 256, the buffer grows to 300 and the call is
    // repeated; a request for 70000 is over 65536 and the error is returned.
    if (result == GC_ERR_BUFFER_TOO_SMALL && size > buffer.size() && size <= maxTextSize) {
        buffer.assign(size, '\0');
        result = call(buffer.data(), &size);
    }
    // On failure `text` keeps what it held before, which failure() relies on to detect a missing
    // message.
    if (result != GC_ERR_SUCCESS)
        return result;
    // The reported size may count the terminating NUL or exceed the buffer, so it is capped first
    // and the text then cut at the first NUL. For "12345" with a size of 6, the buffer shrinks to
    // 6 bytes and then to 5.
    buffer.resize(std::min(size, buffer.size()));
    if (const std::size_t end = buffer.find('\0'); end != std::string::npos)
        buffer.resize(end);
    text = std::move(buffer);
    return GC_ERR_SUCCESS;
}

// Notes a missing name instead of throwing, so that the final error can list every absent function
// at once. `Function` is deduced from the member being filled, which gives the untyped symbol its
// signature.
template<typename Function>
void resolve(const SharedLibrary &library, const char *name, Function &function,
             QStringList &missing)
{
    function = reinterpret_cast<Function>(library.symbol(name));
    if (!function)
        missing.append(QLatin1String(name));
}

} // namespace

GenTlProducer::GenTlProducer(const QString &path) : m_path(path), m_library(path)
{
    resolveFunctions();
    if (const GC_ERROR result = m_api.GCInitLib(); result != GC_ERR_SUCCESS)
        throw Error(failure("GCInitLib", result));
    // From here on the library must stay loaded, even if TLOpen fails below. Before this point, a
    // failed start leaves it in the hands of m_library.
    m_library.release();
    if (const GC_ERROR result = m_api.TLOpen(&m_system); result != GC_ERR_SUCCESS) {
        // Read before closeAll(), which makes further calls into the producer and ends with
        // GCCloseLib; the error text has to be fetched while the failure is still the latest one.
        const QString reason = failure("TLOpen", result);
        // Whatever TLOpen wrote is discarded, so that closeAll() does not close a system that
        // never opened.
        m_system = nullptr;
        // A constructor that throws gets no destructor call, so GCInitLib has to be balanced here.
        closeAll();
        throw Error(reason);
    }
}

GenTlProducer::~GenTlProducer()
{
    closeAll();
}

void GenTlProducer::resolveFunctions()
{
    QStringList missing;
    resolve(m_library, "GCInitLib", m_api.GCInitLib, missing);
    resolve(m_library, "GCCloseLib", m_api.GCCloseLib, missing);
    resolve(m_library, "GCGetLastError", m_api.GCGetLastError, missing);
    resolve(m_library, "TLOpen", m_api.TLOpen, missing);
    resolve(m_library, "TLClose", m_api.TLClose, missing);
    resolve(m_library, "TLUpdateInterfaceList", m_api.TLUpdateInterfaceList, missing);
    resolve(m_library, "TLGetNumInterfaces", m_api.TLGetNumInterfaces, missing);
    resolve(m_library, "TLGetInterfaceID", m_api.TLGetInterfaceID, missing);
    resolve(m_library, "TLOpenInterface", m_api.TLOpenInterface, missing);
    resolve(m_library, "IFClose", m_api.IFClose, missing);
    resolve(m_library, "IFUpdateDeviceList", m_api.IFUpdateDeviceList, missing);
    resolve(m_library, "IFGetNumDevices", m_api.IFGetNumDevices, missing);
    resolve(m_library, "IFGetDeviceID", m_api.IFGetDeviceID, missing);
    resolve(m_library, "IFGetDeviceInfo", m_api.IFGetDeviceInfo, missing);
    resolve(m_library, "IFOpenDevice", m_api.IFOpenDevice, missing);
    resolve(m_library, "DevClose", m_api.DevClose, missing);
    // Checked before any producer function is called: past this point each pointer in m_api is
    // set, and the other methods call them without testing.
    if (!missing.isEmpty())
        throw Error(QStringLiteral("not a GenTL producer: it lacks %1")
                        .arg(missing.join(QLatin1String(", "))));
}

// Closes from the inside out: interfaces, then the system they belong to, then the library.
// Results are ignored because there is no caller to act on them. Devices are not tracked here, so
// whoever opened one must close it before the producer goes.
void GenTlProducer::closeAll() noexcept
{
    for (const auto &[id, handle] : m_interfaces)
        m_api.IFClose(handle);
    m_interfaces.clear();
    if (m_system)
        m_api.TLClose(m_system);
    m_system = nullptr;
    m_api.GCCloseLib();
}

// The code shown is the one the failing call returned; lastCode only satisfies the signature of
// GCGetLastError. With a text the result reads "TLOpen failed: no driver (GC_ERR_IO)", without one
// "TLOpen failed (GC_ERR_IO)".
QString GenTlProducer::failure(const char *function, GC_ERROR code) const
{
    std::string text;
    GC_ERROR lastCode = GC_ERR_SUCCESS;
    readText([&](char *buffer,
                 std::size_t *size) { return m_api.GCGetLastError(&lastCode, buffer, size); },
             text);
    const char *name = errorName(code);
    const QString codeText = name ? QLatin1String(name) : QStringLiteral("error %1").arg(code);
    if (text.empty())
        return QStringLiteral("%1 failed (%2)").arg(QLatin1String(function), codeText);
    return QStringLiteral("%1 failed: %2 (%3)")
        .arg(QLatin1String(function), QString::fromUtf8(text), codeText);
}

QList<GenTlDevice> GenTlProducer::devices(std::uint64_t timeoutMs)
{
    bool8_t changed = 0;
    // The update must come before the count: the indices used below refer to the list it
    // refreshes.
    if (const GC_ERROR result = m_api.TLUpdateInterfaceList(m_system, &changed, timeoutMs);
        result != GC_ERR_SUCCESS)
        throw Error(failure("TLUpdateInterfaceList", result));
    std::uint32_t count = 0;
    if (const GC_ERROR result = m_api.TLGetNumInterfaces(m_system, &count);
        result != GC_ERR_SUCCESS)
        throw Error(failure("TLGetNumInterfaces", result));

    QList<GenTlDevice> found;
    for (std::uint32_t index = 0; index < count; ++index) {
        std::string id;
        const GC_ERROR result = readText(
            [&](char *buffer, std::size_t *size) {
                return m_api.TLGetInterfaceID(m_system, index, buffer, size);
            },
            id);
        // Made outside the try block so that the warning can name the interface. It is empty when
        // the id could not be read, and the index is shown instead.
        const QString shownId = QString::fromUtf8(id);
        try {
            // Thrown inside the loop's own try, so an unreadable id is logged and skipped the same
            // way as an interface that does not open.
            if (result != GC_ERR_SUCCESS)
                throw Error(failure("TLGetInterfaceID", result));
            found.append(interfaceDevices(openInterface(id), shownId, timeoutMs));
        } catch (const Error &error) {
            OLVIX_DISCOVERY_LOG(LogLevel::Warning,
                                QStringLiteral("GenTL producer %1: interface %2 left out: %3")
                                    .arg(m_path,
                                         shownId.isEmpty() ? QString::number(index) : shownId,
                                         QString::fromUtf8(error.what())));
        }
    }
    return found;
}

// Opens each interface once and answers later requests from the map. Only a successful opening is
// stored, so an interface that failed is tried again at the next devices() call.
IF_HANDLE GenTlProducer::openInterface(const std::string &id)
{
    if (const auto open = m_interfaces.find(id); open != m_interfaces.end())
        return open->second;
    IF_HANDLE handle = nullptr;
    if (const GC_ERROR result = m_api.TLOpenInterface(m_system, id.c_str(), &handle);
        result != GC_ERR_SUCCESS)
        throw Error(failure("TLOpenInterface", result));
    m_interfaces.emplace(id, handle);
    return handle;
}

// Lists one interface. Failing to update or count its devices throws, and devices() drops the
// interface; a single device that fails is only skipped, and the loop goes on with the next index.
QList<GenTlDevice> GenTlProducer::interfaceDevices(IF_HANDLE handle, const QString &interfaceId,
                                                   std::uint64_t timeoutMs)
{
    bool8_t changed = 0;
    if (const GC_ERROR result = m_api.IFUpdateDeviceList(handle, &changed, timeoutMs);
        result != GC_ERR_SUCCESS)
        throw Error(failure("IFUpdateDeviceList", result));
    std::uint32_t count = 0;
    if (const GC_ERROR result = m_api.IFGetNumDevices(handle, &count); result != GC_ERR_SUCCESS)
        throw Error(failure("IFGetNumDevices", result));

    QList<GenTlDevice> found;
    for (std::uint32_t index = 0; index < count; ++index) {
        // The interface handle travels with the device because openReadOnly() needs it together
        // with the id.
        GenTlDevice device{handle, interfaceId, {}, {}};
        GC_ERROR result = readText(
            [&](char *buffer, std::size_t *size) {
                return m_api.IFGetDeviceID(handle, index, buffer, size);
            },
            device.id);
        if (result != GC_ERR_SUCCESS) {
            OLVIX_DISCOVERY_LOG(LogLevel::Debug,
                                QStringLiteral("GenTL producer %1: device %2 of interface %3 "
                                               "left out: %4")
                                    .arg(m_path)
                                    .arg(index)
                                    .arg(interfaceId, failure("IFGetDeviceID", result)));
            continue;
        }
        // The serial number from the device info: the device is not opened
        // for it.
        std::string serial;
        // Starts at a value other than INFO_DATATYPE_STRING, so a producer that never sets the
        // type is not taken to have returned text.
        INFO_DATATYPE type = 0;
        result = readText(
            [&](char *buffer, std::size_t *size) {
                return m_api.IFGetDeviceInfo(handle, device.id.c_str(), DEVICE_INFO_SERIAL_NUMBER,
                                             &type, buffer, size);
            },
            serial);
        QString reason;
        // The type is looked at only after a successful call. Either reason leaves the device out,
        // since a camera is identified by its serial number further up.
        if (result != GC_ERR_SUCCESS)
            reason = failure("IFGetDeviceInfo", result);
        else if (type != INFO_DATATYPE_STRING)
            reason = QStringLiteral("its serial number is not a text (type %1)").arg(type);
        if (!reason.isEmpty()) {
            OLVIX_DISCOVERY_LOG(LogLevel::Debug,
                                QStringLiteral("GenTL device %1 (%2) left out: %3")
                                    .arg(QString::fromUtf8(device.id), m_path, reason));
            continue;
        }
        device.serialNumber = QString::fromUtf8(serial);
        found.append(std::move(device));
    }
    return found;
}

// The returned handle belongs to the caller, who passes it to close() on this same producer.
DEV_HANDLE GenTlProducer::openReadOnly(const GenTlDevice &device)
{
    DEV_HANDLE handle = nullptr;
    if (const GC_ERROR result = m_api.IFOpenDevice(device.interfaceHandle, device.id.c_str(),
                                                   DEVICE_ACCESS_READONLY, &handle);
        result != GC_ERR_SUCCESS)
        throw Error(failure("IFOpenDevice", result));
    return handle;
}

void GenTlProducer::close(DEV_HANDLE device)
{
    if (const GC_ERROR result = m_api.DevClose(device); result != GC_ERR_SUCCESS)
        throw Error(failure("DevClose", result));
}

} // namespace olvix
