#include "lumatra_swir/core/commandline.h"
#include "lumatra_swir/core/logsetup.h"
#include "lumatra_swir/gui/run.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    const QStringList args = lumatra_swir::core::commandLineArguments(argc, argv);

    lumatra_swir::core::setUpLogging(args);
    return lumatra_swir::gui::run(args);
}
