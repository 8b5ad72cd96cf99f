#include "lumatra_swir/core/logsetup.h"
#include "lumatra_swir/gui/run.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    lumatra_swir::core::setUpLogging(args);
    return lumatra_swir::gui::run(args);
}
