#include "lumatra_swir/core/logsetup.h"
#include "lumatra_swir/core/truststore.h"
#include "lumatra_swir/gui/run.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    lumatra_swir::core::setUpLogging(args);
    lumatra_swir::core::installTrustStore();
    return lumatra_swir::gui::run(args);
}
