#include "olvix/sharedlibrary.h"

#include "olvix/error.h"

#include <QDir>

#include <windows.h>

namespace olvix {

SharedLibrary::SharedLibrary(const QString &path)
{
    // A producer's own DLLs lie beside it: they are looked for in its folder
    // first, not in the program's.
    const QString native = QDir::toNativeSeparators(path);
    m_handle = LoadLibraryExW(reinterpret_cast<const wchar_t *>(native.utf16()), nullptr,
                              LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m_handle)
        throw Error(qt_error_string(static_cast<int>(GetLastError())));
}

SharedLibrary::~SharedLibrary()
{
    if (m_handle)
        FreeLibrary(static_cast<HMODULE>(m_handle));
}

void *SharedLibrary::symbol(const char *name) const
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

} // namespace olvix
