#include "lumatra_swir/core/regularfile.h"

#include "lumatra_swir/core/heldfilewait.h"
#include "lumatra_swir/core/win32path.h"
#include "lumatra_swir/core/windowserror.h"

#include <QDir>

#include <fcntl.h>
#include <io.h>

#include <utility>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lumatra_swir::core {

namespace {

// FILETIME counts 100 ns steps since 1601-01-01.
constexpr qint64 unixEpochAsFileTime = 116444736000000000;

FileStamp stampFrom(const BY_HANDLE_FILE_INFORMATION &info)
{
    FileStamp stamp;
    stamp.size = (qint64(info.nFileSizeHigh) << 32) | qint64(info.nFileSizeLow);
    const qint64 written = (qint64(info.ftLastWriteTime.dwHighDateTime) << 32) |
                           qint64(info.ftLastWriteTime.dwLowDateTime);
    stamp.modifiedNs = (written - unixEpochAsFileTime) * 100;
    stamp.identity =
        QByteArray::number(quint64(info.dwVolumeSerialNumber)) + ':' +
        QByteArray::number((quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow));
    return stamp;
}

// Closes a handle that nothing else owns yet.
class Handle
{
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }

private:
    HANDLE m_handle;
};

HANDLE openShared(const QString &path, DWORD access, DWORD flags)
{
    const std::wstring native = win32Path(path);
    // Shared for deletion too: a file being uploaded may be removed or
    // replaced meanwhile, as on POSIX systems (Qt's own open refuses that).
    return CreateFileW(native.c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

} // namespace

void openRegularFile(QFile &file, const QString &path)
{
    // Directories open only with FILE_FLAG_BACKUP_SEMANTICS; taking it lets
    // a folder show as "not a regular file" rather than as unreadable.
    // A file that another program holds without sharing it for reading is
    // waited for a little.
    DWORD error = ERROR_SUCCESS;
    Handle handle(retriedWhileHeld(
        [&] {
            const HANDLE opened = openShared(path, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS);
            error = opened == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
            return opened;
        },
        [&](HANDLE) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        throw RegularFileError(RegularFileError::Refusal::Unreadable, path,
                               windowsErrorText(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // A device (NUL, COM1, a pipe) is no disk file and has no file index.
    if (GetFileType(handle.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw RegularFileError(RegularFileError::Refusal::NotRegular, path,
                               QStringLiteral("not a regular file"));
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        throw RegularFileError(RegularFileError::Refusal::Unreadable, path,
                               QStringLiteral("no descriptor left"));
    handle.release();
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        throw RegularFileError(RegularFileError::Refusal::Unreadable, path, file.errorString());
    }
}

std::optional<FileStamp> stampOf(const QFile &file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return stampFrom(info);
}

std::optional<FileStamp> stampOf(const QString &path)
{
    // No access asked: only the file's information is read.
    const Handle handle(openShared(path, 0, FILE_FLAG_BACKUP_SEMANTICS));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle.get(), &info))
        return std::nullopt;
    return stampFrom(info);
}

} // namespace lumatra_swir::core
