#include "olvix/sharedlibrary.h"

#include "olvix/error.h"

#include <QFile>

#include <dlfcn.h>

namespace olvix {

SharedLibrary::SharedLibrary(const QString &path)
{
    // RTLD_LOCAL: two producers may export the same names; each is reached
    // only through its own handle.
    m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        throw Error(QString::fromLocal8Bit(dlerror()));
}

SharedLibrary::~SharedLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

void *SharedLibrary::symbol(const char *name) const
{
    return dlsym(m_handle, name);
}

} // namespace olvix
