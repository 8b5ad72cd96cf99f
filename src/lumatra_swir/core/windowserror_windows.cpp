/*
 * Asks the system to allocate and fill in the text for an error code.
 */
#include "lumatra_swir/core/windowserror.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lumatra_swir::core {

QString windowsErrorText(unsigned long code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // System messages end with a line break, which trimmed() removes; a length of zero means no
    // text was found.
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

} // namespace lumatra_swir::core
