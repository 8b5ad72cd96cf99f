#include "lumatra_swir/core/appendfile.h"

#include "lumatra_swir/core/win32path.h"
#include "lumatra_swir/core/windowserror.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lumatra_swir::core {

QString openForAppending(QFile &file)
{
    // Qt's Append seeks to the end once, at open; a handle that may only
    // append writes at the end every time, whoever else writes meanwhile.
    const std::wstring native = win32Path(file.fileName());
    const HANDLE handle = CreateFileW(native.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return windowsErrorText(GetLastError());
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return QStringLiteral("no descriptor for the file");
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return file.errorString();
    }
    return {};
}

QString emptyAppendingFile(QFile &file)
{
    // The append-only handle may not cut the file: a second handle to the
    // very same file may, without looking its name up again.
    const auto appending = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    const HANDLE writing = ReOpenFile(appending, GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (writing == INVALID_HANDLE_VALUE)
        return windowsErrorText(GetLastError());
    const bool emptied = SetEndOfFile(writing) != 0;
    const DWORD error = GetLastError();
    CloseHandle(writing);
    return emptied ? QString() : windowsErrorText(error);
}

} // namespace lumatra_swir::core
