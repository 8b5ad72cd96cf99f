#include "lumatra_swir/core/commandline.h"

#include <memory>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

namespace lumatra_swir::core {

namespace {

struct LocalFreeDeleter
{
    void operator()(LPWSTR *memory) const { LocalFree(memory); }
};

} // namespace

QStringList commandLineArguments(int argc, char *argv[])
{
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> wide(
        CommandLineToArgvW(GetCommandLineW(), &count));
    QStringList args;
    if (wide) {
        for (int i = 0; i < count; ++i)
            args.append(QString::fromWCharArray(wide.get()[i]));
        return args;
    }
    // Only when memory runs out: what the ANSI code page kept is still better
    // than nothing.
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

} // namespace lumatra_swir::core
