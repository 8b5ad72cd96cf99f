/*
 * Presents the devices of the GenTL producers it finds as cameras identified by their serial
 * number. enumerate() loads the producers, filters what they report and fills m_found; open() and
 * close() look a camera up there and keep its handle and held state in the same entry. One mutex
 * covers the public calls and the destructor, and the private helpers expect it to be locked
 * already. The list is rebuilt only while no camera is held.
 */
#include "olvix/gentltransport.h"

#include "lumatra_swir/formats/serialnumber.h"
#include "olvix/error.h"
#include "olvix/producerfiles.h"
#include "olvix/sdklogger.h"

#include <algorithm>
#include <utility>

namespace olvix {

namespace formats = lumatra_swir::formats;

GenTlTransport::GenTlTransport() = default;

// Runs before the members are destroyed, so device handles are closed while their producers still
// have interfaces and system open.
GenTlTransport::~GenTlTransport()
{
    const std::lock_guard lock(m_mutex);
    for (auto &[serial, found] : m_found) {
        if (!found.handle)
            continue;
        try {
            found.producer->close(found.handle);
        } catch (const Error &) {
            // The process is ending.
        }
    }
}

QList<quint64> GenTlTransport::devices()
{
    const std::lock_guard lock(m_mutex);
    // Rebuilding the list would drop the handles and held marks of open cameras. While one is
    // held, the previous list is returned, and a newly connected camera appears only after the
    // last one is closed.
    if (m_held == 0)
        enumerate();
    QList<quint64> serials;
    serials.reserve(static_cast<qsizetype>(m_found.size()));
    for (const auto &[serial, found] : m_found)
        serials.append(serial);
    return serials;
}

// Loads a producer at its first use and keeps it for later enumerations. A producer that fails is
// not stored, so it is tried again the next time; null tells enumerate() to skip it.
GenTlProducer *GenTlTransport::producer(const QString &path)
{
    if (const auto loaded = m_producers.find(path); loaded != m_producers.end())
        return loaded->second.get();
    try {
        auto loaded = std::make_unique<GenTlProducer>(path);
        return m_producers.emplace(path, std::move(loaded)).first->second.get();
    } catch (const Error &error) {
        OLVIX_DISCOVERY_LOG(LogLevel::Warning, QStringLiteral("GenTL producer %1 left out: %2")
                                                   .arg(path, QString::fromUtf8(error.what())));
        return nullptr;
    }
}

void GenTlTransport::enumerate()
{
    // Cleared before the early return below, so that cameras from an earlier run do not linger
    // when no producer is left.
    m_found.clear();
    const QString variable = producerPathVariable();
    const ProducerFiles producers = producerFiles(qEnvironmentVariable(qPrintable(variable)));
    for (const QString &folder : producers.unreadableFolders)
        OLVIX_DISCOVERY_LOG(
            LogLevel::Debug,
            QStringLiteral("%1: folder %2 is missing or cannot be read").arg(variable, folder));
    if (producers.files.isEmpty()) {
        OLVIX_DISCOVERY_LOG(
            LogLevel::Info,
            QStringLiteral("No GenTL producer (.cti) in the folders of %1: no camera can be found")
                .arg(variable));
        return;
    }

    for (const QString &path : producers.files) {
        GenTlProducer *const source = producer(path);
        if (!source)
            continue;
        QList<GenTlDevice> devices;
        try {
            devices = source->devices(updateTimeoutMs);
        } catch (const Error &error) {
            OLVIX_DISCOVERY_LOG(LogLevel::Warning, QStringLiteral("GenTL producer %1 left out: %2")
                                                       .arg(path, QString::fromUtf8(error.what())));
            continue;
        }
        for (GenTlDevice &device : devices) {
            const QString seenAs = QStringLiteral("GenTL device %1 (interface %2 of %3)")
                                       .arg(QString::fromUtf8(device.id), device.interfaceId, path);
            // The device reports free text, while the rest of the program works with numbers: "
            // 12345 " is trimmed before parsing, and a text that does not parse drops the device.
            const std::optional<quint64> serial =
                formats::parseSerial(QStringView(device.serialNumber).trimmed());
            if (!serial) {
                OLVIX_DISCOVERY_LOG(LogLevel::Debug,
                                    QStringLiteral("%1 left out: its serial number '%2' is not "
                                                   "a decimal number")
                                        .arg(seenAs, device.serialNumber));
                continue;
            }
            // One camera can be reported by several interfaces or producers. The first report
            // wins: if two producers both list 12345, it is opened through the one that came first
            // in producers.files.
            const bool known = std::any_of(m_found.begin(), m_found.end(), [&](const auto &entry) {
                return entry.first == *serial;
            });
            if (known) {
                OLVIX_DISCOVERY_LOG(
                    LogLevel::Debug,
                    QStringLiteral("%1 is camera %2 again: listed once").arg(seenAs).arg(*serial));
                continue;
            }
            OLVIX_DISCOVERY_LOG(LogLevel::Debug,
                                QStringLiteral("%1: camera %2").arg(seenAs).arg(*serial));
            // `device` is moved from here, so the log texts that use its id are built beforehand.
            m_found.emplace_back(*serial, Found{source, std::move(device), nullptr, false});
        }
    }
}

// The reference points into m_found and holds only until the next enumerate(); callers use it
// under the same lock.
GenTlTransport::Found &GenTlTransport::found(quint64 serial)
{
    const auto entry = std::find_if(m_found.begin(), m_found.end(),
                                    [serial](const auto &entry) { return entry.first == serial; });
    if (entry == m_found.end())
        throw Error(QStringLiteral("camera %1 is not connected").arg(serial));
    return entry->second;
}

// A refused read-only opening does not fail: the camera counts as held with a null handle, because
// its serial number is already known from the listing. Only an unknown or already held camera
// throws.
void GenTlTransport::open(quint64 device)
{
    const std::lock_guard lock(m_mutex);
    Found &camera = found(device);
    if (camera.held)
        throw Error(QStringLiteral("camera %1 is open already").arg(device));
    try {
        camera.handle = camera.producer->openReadOnly(camera.device);
    } catch (const Error &refusal) {
        OLVIX_DISCOVERY_LOG(
            LogLevel::Debug,
            QStringLiteral("Camera %1 (GenTL device %2) refused read-only "
                           "access: %3; listed from its device info")
                .arg(device)
                .arg(QString::fromUtf8(camera.device.id), QString::fromUtf8(refusal.what())));
    }
    camera.held = true;
    // Counts held cameras, not open handles, so a camera that refused access also blocks a rebuild
    // of the list.
    ++m_held;
}

void GenTlTransport::close(quint64 device)
{
    const std::lock_guard lock(m_mutex);
    Found &camera = found(device);
    if (!camera.held)
        return;
    // Given up before the producer is called, so the count is right even when closing fails. With
    // two cameras held, the first close() brings m_held to 1 and the list stays; the second brings
    // it to 0 and the next devices() enumerates again.
    camera.held = false;
    --m_held;
    const gentl::DEV_HANDLE handle = std::exchange(camera.handle, nullptr);
    // Null for a camera that refused access in open(): there is nothing to close at the producer.
    if (!handle)
        return;
    // After DevClose the handle is gone whatever it answers: a failure is
    // noted, never a reason to fail the scan.
    try {
        camera.producer->close(handle);
    } catch (const Error &error) {
        OLVIX_DISCOVERY_LOG(
            LogLevel::Debug,
            QStringLiteral("Camera %1: %2").arg(device).arg(QString::fromUtf8(error.what())));
    }
}

} // namespace olvix
