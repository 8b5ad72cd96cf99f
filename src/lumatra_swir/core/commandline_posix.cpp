/*
 * Decodes each argument, the program name included, from the local 8-bit encoding, keeping their
 * order.
 */
#include "lumatra_swir/core/commandline.h"

namespace lumatra_swir::core {

QStringList commandLineArguments(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

} // namespace lumatra_swir::core
