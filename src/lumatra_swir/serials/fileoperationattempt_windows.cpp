#include "lumatra_swir/serials/fileoperationattempt.h"
#include "lumatra_swir/serials/fileoperations.h"

#include "lumatra_swir/core/win32path.h"
#include "lumatra_swir/core/windowserror.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lumatra_swir::serials {

namespace {

// The Windows error code as it is, so that its own text reaches the user;
// a missing file as the portable code the callers test for.
std::error_code lastError()
{
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return std::make_error_code(std::errc::no_such_file_or_directory);
    return {static_cast<int>(code), std::system_category()};
}

} // namespace

std::error_code renameOnce(const QString &from, const QString &to)
{
    // No MOVEFILE_COPY_ALLOWED: a copy across volumes would not be atomic.
    if (!MoveFileExW(core::win32Path(from).c_str(), core::win32Path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING))
        return lastError();
    return {};
}

std::error_code removeOnce(const QString &path)
{
    if (!DeleteFileW(core::win32Path(path).c_str()))
        return lastError();
    return {};
}

std::error_code openFailure(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(core::win32Path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    return {ERROR_SHARING_VIOLATION, std::system_category()};
}

bool held(const std::error_code &error)
{
    if (error.category() != std::system_category())
        return false;
    switch (error.value()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    // What a file still open elsewhere while deleted, or a scanner's
    // exclusive look, gives a rename over it.
    case ERROR_ACCESS_DENIED:
    case ERROR_USER_MAPPED_FILE:
        return true;
    default:
        return false;
    }
}

QString errorText(const std::error_code &error)
{
    if (error.category() == std::system_category())
        return core::windowsErrorText(static_cast<unsigned long>(error.value()));
    return QString::fromLocal8Bit(error.message().c_str());
}

} // namespace lumatra_swir::serials
