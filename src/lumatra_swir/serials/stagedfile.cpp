#include "lumatra_swir/serials/stagedfile.h"

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/filesync.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/fileoperations.h"
#include "lumatra_swir/serials/stagingnames.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <system_error>
#include <utility>

namespace lumatra_swir::serials {

namespace {

[[noreturn]] void cannotWrite(const QString &target, const QString &reason)
{
    throw Error(QStringLiteral("Cannot write %1: %2").arg(target, reason).toStdString());
}

// Qt gives no reason at all ("Unknown error") when a write was cut short
// without the system saying why, which is how a full disk often shows; say
// so when the disk is indeed full.
QString failureReason(const QFile &file, const QString &folder)
{
    const QString reason = file.errorString();
    if (!reason.isEmpty() && reason != QLatin1String("Unknown error"))
        return reason;
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.bytesAvailable() == 0)
        return QString::fromStdString(
            std::make_error_code(std::errc::no_space_on_device).message());
    return reason.isEmpty() ? QStringLiteral("Unknown error") : reason;
}

} // namespace

StagedFile::StagedFile(const QString &folder, const QString &name, quint64 serial)
    : m_folder(folder), m_name(name)
{
    // A fresh name each time: creation fails instead of opening a file that
    // is there already (NewOnly), and a link of that name is never followed.
    // Unbuffered, so that each write reaches the system and its failure comes
    // with the system's reason.
    constexpr int attempts = 16;
    for (int i = 0; i < attempts; ++i) {
        m_stagingName = newStagingName(serial);
        auto file = std::make_unique<QFile>(path());
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_file = std::move(file);
            return;
        }
        if (!QFileInfo::exists(file->fileName()) && !QFileInfo(file->fileName()).isSymLink())
            cannotWrite(target(), failureReason(*file, folder));
    }
    cannotWrite(target(), QStringLiteral("no new temporary file can be named in %1").arg(folder));
}

StagedFile::~StagedFile()
{
    m_file.reset();
    if (!m_released)
        removeFile(path());
}

QString StagedFile::path() const
{
    return core::joinPath(m_folder, {m_stagingName});
}

QString StagedFile::target() const
{
    return core::joinPath(m_folder, {m_name});
}

void StagedFile::write(const char *data, qint64 size)
{
    // Unbuffered writes may be cut short: the rest goes again, and the
    // system then tells why it took no more.
    while (size > 0) {
        const qint64 written = m_file->write(data, size);
        if (written <= 0)
            writeFailure();
        data += written;
        size -= written;
    }
}

void StagedFile::finish(bool sync)
{
    // On the disk before the rename that puts it in place: a power loss
    // right after the set is installed must not leave an empty correction
    // file where the old one was. (Or the set syncs all of its files at once,
    // see StagedSet::install.)
    if (sync && !core::syncToDisk(*m_file))
        writeFailure();
    // What a file written by the user's own tools would have; the folder's
    // permissions decide the rest. Through the open file: no second look-up
    // of its path.
    m_file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ReadGroup | QFileDevice::ReadOther);
    m_file->close();
    if (m_file->error() != QFileDevice::NoError)
        writeFailure();
    m_file.reset();
}

void StagedFile::writeFailure() const
{
    cannotWrite(target(), failureReason(*m_file, m_folder));
}

} // namespace lumatra_swir::serials
