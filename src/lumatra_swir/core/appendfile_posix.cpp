#include "lumatra_swir/core/appendfile.h"

#include <QFile>

namespace lumatra_swir::core {

QString openForAppending(QFile &file)
{
    // Qt opens with O_APPEND for Append.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        return file.errorString();
    return {};
}

QString emptyAppendingFile(QFile &file)
{
    return file.resize(0) ? QString() : file.errorString();
}

} // namespace lumatra_swir::core
