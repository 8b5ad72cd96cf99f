#pragma once

#include <QString>

namespace olvix {

// A shared library loaded from a path: dlopen elsewhere, LoadLibraryExW with
// the UTF-16 path on Windows, so that folder names outside the ANSI code page
// load too. Unloaded on destruction unless release() was called.
class SharedLibrary
{
public:
    // Throws olvix::Error with the system's reason when the file cannot be
    // loaded.
    explicit SharedLibrary(const QString &path);
    ~SharedLibrary();

    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // The exported function or object `name`, or nullptr.
    void *symbol(const char *name) const;

    // Keeps the library mapped for the rest of the process.
    void release() { m_handle = nullptr; }

private:
    void *m_handle = nullptr;
};

} // namespace olvix
