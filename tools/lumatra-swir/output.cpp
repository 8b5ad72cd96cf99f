/*
 * Hands results and complaints to the standard console, and only complaints carry the program's
 * name.
 */
#include "output.h"

#include "lumatra_swir/console/console.h"

namespace output {

void say(const QString &line)
{
    lumatra_swir::console::Console::standard().printLine(line);
}

void complain(const QString &message)
{
    // "no camera connected" becomes "lumatra-swir: no camera connected".
    lumatra_swir::console::Console::standard().printMessage(QStringLiteral("lumatra-swir: ") +
                                                            message);
}

} // namespace output
