#include "commanderror.h"
#include "fetchcommand.h"
#include "installcommand.h"
#include "installfromcommand.h"
#include "invocation.h"
#include "output.h"
#include "scancommand.h"

#include "lumatra_swir/core/commandline.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/logsetup.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/core/runningmarker.h"
#include "lumatra_swir/core/truststore.h"
#include "lumatra_swir/error/error.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/remote.h"
#include "lumatra_swir/serials/serverconfig.h"

#include <QCoreApplication>

#include <spdlog/logger.h>

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

enum ExitStatus
{
    success = 0,
    failure = 1,
    usage = 2
};

// Runs the command; every failure ends here as a line on standard error and
// an exit status.
int perform(const Invocation &invocation)
{
    try {
        switch (invocation.command) {
        case Invocation::Command::Scan: {
            lumatra_swir::serials::Remote remote;
            scan(remote);
            break;
        }
        case Invocation::Command::Install: {
            lumatra_swir::serials::Remote remote;
            install(remote, invocation.serials);
            break;
        }
        case Invocation::Command::Fetch:
            fetch(invocation.serials, invocation.folder);
            break;
        case Invocation::Command::InstallFrom:
            installFrom(localArchives(invocation.paths));
            break;
        case Invocation::Command::Help:
        case Invocation::Command::Version:
            break;
        }
        return success;
    } catch (const CommandError &error) {
        // Logged where it arose.
        output::complain(error.message());
        return lumatra_swir::exitStatus(error);
    } catch (const Invocation::UsageError &error) {
        output::complain(error.message());
        return lumatra_swir::exitStatus(error);
    } catch (const lumatra_swir::Error &error) {
        // The folder cannot be made, and the like.
        LUMATRA_ERROR(error.message());
        output::complain(error.message());
        return lumatra_swir::exitStatus(error);
    } catch (const std::exception &error) {
        const QString text = lumatra_swir::shownText(error);
        LUMATRA_ERROR(text);
        output::complain(text);
    }
    return failure;
}

} // namespace

int main(int argc, char *argv[])
{
    // First: the installer must see this copy for as long as it runs.
    const lumatra_swir::core::RunningMarker running;
    const QStringList args = lumatra_swir::core::commandLineArguments(argc, argv);
    // The program's rules and log file: a script's run is read in the same
    // place as the window's.
    // The window may be writing the same log file: this run adds its lines.
    lumatra_swir::core::setUpLogging(args, lumatra_swir::core::LogStart::Append);
    LUMATRA_INFO(lumatra_swir::core::render::list(args));

    const QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumatra-swir"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMATRA_SWIR_VERSION));

    Invocation invocation;
    try {
        invocation = Invocation::parse(args);
    } catch (const Invocation::UsageError &error) {
        output::complain(error.message());
        return usage;
    }
    if (invocation.command == Invocation::Command::Help ||
        invocation.command == Invocation::Command::Version) {
        output::say(invocation.text);
        return success;
    }

    // A wrong address or share code would send every request astray; it is
    // refused before anything is sent, as the window does. install-from
    // sends nothing.
    if (invocation.command == Invocation::Command::InstallFrom)
        return perform(invocation);
    try {
        lumatra_swir::serials::serverConfig();
    } catch (const lumatra_swir::serials::ConfigurationError &error) {
        output::complain(error.message());
        return lumatra_swir::exitStatus(error);
    }
    lumatra_swir::core::installTrustStore();
    return perform(invocation);
}
