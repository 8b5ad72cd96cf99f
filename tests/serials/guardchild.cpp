// A scanning process for tst_connectedserials, to be killed during the
// enumeration or run beside another one.
//
//   guardchild DATA hang        one scan of camera 7; prints "in enumeration"
//                               at the first open attempt and then waits
//                               there until it is killed
//   guardchild DATA stop-in-place N
//                               one scan of camera 7; prints "stopped in
//                               place" at its N-th write of the file in
//                               place, emptied and nothing written yet, and
//                               waits there until it is killed
//   guardchild DATA rounds N    N scans of camera 7, one after another;
//                               exit status 0 when every scan found the
//                               camera and the key at "1" during its
//                               enumeration, else 1 with the reason
//
// DATA is the data directory (what ProgramData names), given on the command
// line because Wine sets ProgramData for every program it starts.

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/formats/inidocument.h"
#include "lumatra_swir/serials/connectedserials.h"
#include "olvix/testseam/fakebus.h"
#include "support/logtrigger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <exception>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString parameterFile()
{
    return lumatra_swir::core::joinPath(
        lumatra_swir::core::dataDirectory().path,
        {QStringLiteral("olvix"), QStringLiteral("dk7_genicam_param.ini")});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 3) {
        say(QStringLiteral("usage: guardchild DATA hang | stop-in-place N | rounds N"));
        return 2;
    }
    qputenv("ProgramData", QFile::encodeName(QDir::toNativeSeparators(arguments[1])));
    const QString mode = arguments[2];

    olvix::testseam::FakeBus bus;
    bus.cameras = {7};
    try {
        if (mode == QLatin1String("hang")) {
            bus.onOpenAttempt = [] {
                say(QStringLiteral("in enumeration"));
                for (;;)
                    QThread::sleep(60);
            };
            lumatra_swir::serials::connectedSerials();
            say(QStringLiteral("the scan ended"));
            return 1;
        }
        if (mode == QLatin1String("stop-in-place") && arguments.size() == 4) {
            const int stopAt = arguments[3].toInt();
            int writes = 0;
            const auto logger = lumatra_swir::core::programLogger();
            logger->set_level(spdlog::level::debug);
            const lumatra_swir::testsupport::LogTrigger stop(
                logger, QStringLiteral("bytes in place"), [&writes, stopAt] {
                    if (++writes != stopAt)
                        return;
                    say(QStringLiteral("stopped in place"));
                    for (;;)
                        QThread::sleep(60);
                });
            lumatra_swir::serials::connectedSerials();
            say(QStringLiteral("the scan ended"));
            return 1;
        }
        if (mode == QLatin1String("rounds") && arguments.size() == 4) {
            const int rounds = arguments[3].toInt();
            QString problem;
            bus.onOpenAttempt = [&problem] {
                // While this process scans, nobody else may have put the
                // key back or taken it for the original value.
                const auto value = lumatra_swir::formats::IniDocument::read(parameterFile())
                                       .rawValue(QStringLiteral("CONFIG"),
                                                 QStringLiteral("SuppressWarnOnMissingCorrection"));
                if (value != QStringLiteral("1") && problem.isEmpty())
                    problem = QStringLiteral("key not at 1 during the enumeration: ") +
                              value.value_or(QStringLiteral("(absent)"));
                // A pause, so that the other process's scan falls into this one.
                QThread::msleep(2);
            };
            for (int round = 1; round <= rounds; ++round) {
                const QList<quint64> serials = lumatra_swir::serials::connectedSerials();
                if (serials != QList<quint64>{7})
                    problem = QStringLiteral("camera 7 not found");
                if (!problem.isEmpty()) {
                    say(QStringLiteral("round %1: %2").arg(round).arg(problem));
                    return 1;
                }
            }
            say(QStringLiteral("done"));
            return 0;
        }
    } catch (const std::exception &error) {
        say(QStringLiteral("error: ") + QString::fromUtf8(error.what()));
        return 1;
    }
    say(QStringLiteral("unknown mode: ") + mode);
    return 2;
}
