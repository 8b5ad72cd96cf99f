#include "lumatra_swir/core/commandline.h"
#include "lumatra_swir/core/logsetup.h"
#include "lumatra_swir/core/processend.h"
#include "lumatra_swir/core/runningmarker.h"
#include "lumatra_swir/gui/run.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    // First: the installer must see this copy for as long as it runs.
    const lumatra_swir::core::RunningMarker running;
    const QStringList args = lumatra_swir::core::commandLineArguments(argc, argv);

    lumatra_swir::core::setUpLogging(args);
    const int code = lumatra_swir::gui::run(args);
#ifdef Q_OS_WIN
    // Everything of the program has been torn down; what is left is the
    // system's process exit, which can hang here (see endProcessNow).
    lumatra_swir::core::endProcessNow(code);
#else
    return code;
#endif
}
