#include "invocation.h"
#include "passwordprompt.h"

#include "lumatra_swir/client/certificatefile.h"
#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/client/fileserverclient.h"
#include "lumatra_swir/client/uploadconcurrency.h"
#include "lumatra_swir/console/console.h"
#include "lumatra_swir/core/runningmarker.h"
#include "lumatra_swir/core/truststore.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <exception>

namespace {

namespace client = lumatra_swir::client;
namespace console = lumatra_swir::console;

enum ExitStatus
{
    success = 0,
    failure = 1,
    usage = 2
};

void complain(const QString &message)
{
    console::Console::standard().printMessage(QStringLiteral("lumatra-fs: ") + message);
}

void say(const QString &line)
{
    console::Console::standard().printLine(line);
}

// --concurrent as far as the process can hold that many uploads at once
// (the client bounds it too, without a word); said when it was lowered.
int boundedConcurrency(const Invocation &invocation)
{
    const client::UploadConcurrency bound = client::uploadConcurrency();
    if (invocation.concurrent <= bound.most ||
        !QFileInfo(invocation.operands.at(0).trimmed()).isDir())
        return invocation.concurrent;
    complain(QStringLiteral("--concurrent %1 lowered to %2: %3")
                 .arg(invocation.concurrent)
                 .arg(bound.most)
                 .arg(bound.reason));
    return bound.most;
}

// Carries out the command; failures leave as exceptions.
QCoro::Task<int> perform(client::FileServerClient &fs, const Invocation &invocation)
{
    co_await fs.connect();
    const QStringList &operands = invocation.operands;
    switch (invocation.command) {
    case Invocation::Command::Upload:
        co_await fs.upload(operands.at(0), operands.at(1), invocation.override,
                           boundedConcurrency(invocation));
        break;
    case Invocation::Command::Download:
        say(co_await fs.download(operands.at(1), operands.at(0), invocation.continuePartial));
        break;
    case Invocation::Command::Delete:
        co_await fs.delete_(operands.at(0));
        break;
    case Invocation::Command::Exists:
        co_return (co_await fs.exists(operands.at(0))) ? success : failure;
    case Invocation::Command::Help:
    case Invocation::Command::Version:
        break;
    }
    co_return success;
}

// Reports a failure on standard error; returns the exit status it calls for.
int report(const std::exception_ptr &thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const client::RemoteFileExistsError &error) {
        complain(error.message());
        complain(QStringLiteral("the remote file %1 exists already (an earlier upload may have "
                                "been cut off); --override replaces it")
                     .arg(error.remotePath()));
        return failure;
    } catch (const lumatra_swir::Error &error) {
        // A misuse or a missing argument is a usage error (2), as lumatra-swir has it.
        complain(error.message());
        return lumatra_swir::exitStatus(error);
    } catch (const std::exception &error) {
        complain(lumatra_swir::shownText(error));
        return failure;
    }
}

// Runs the command; every failure ends here as a message and an exit status.
QCoro::Task<int> run(Invocation invocation, QString password)
{
    client::FileServerClient fs(invocation.host, invocation.user, password, invocation.insecure,
                                invocation.certFile);
    int status = success;
    std::exception_ptr thrown;
    try {
        status = co_await perform(fs, invocation);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (thrown)
        status = report(thrown);
    // After a failure in a folder upload the other uploads of its batch go
    // on. Ending the process now would cut them off half-way, and with
    // --override the server has already emptied those files and deletes
    // them when their uploads are abandoned.
    co_await fs.wait_for_uploads();
    co_return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // First: the installer must see this copy for as long as it runs.
    const lumatra_swir::core::RunningMarker running;
    const QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumatra-fs"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMATRA_FS_VERSION));
    lumatra_swir::core::installTrustStore();

    Invocation invocation;
    try {
        invocation = Invocation::parse(QCoreApplication::arguments(),
                                       qEnvironmentVariable("LUMATRA_FS_HOST"));
    } catch (const Invocation::UsageError &error) {
        complain(error.message());
        return usage;
    }
    if (invocation.command == Invocation::Command::Help ||
        invocation.command == Invocation::Command::Version) {
        say(invocation.text);
        return success;
    }

    // A certificate file that cannot serve is told before anyone types a
    // password in vain.
    if (!invocation.certFile.isEmpty()) {
        try {
            client::readCertificateFile(invocation.certFile);
        } catch (const client::MisuseError &error) {
            complain(error.message());
            return usage;
        }
    }

    const QString password = qEnvironmentVariableIsSet("LUMATRA_FS_PASSWORD")
                                 ? qEnvironmentVariable("LUMATRA_FS_PASSWORD")
                                 : readPasswordWithoutEcho(QStringLiteral("Password: "));
    return QCoro::waitFor(run(std::move(invocation), password));
}
