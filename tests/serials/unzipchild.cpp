// An installing process for tst_unzip, to be killed at a chosen step of an
// unpacking or run beside another one.
//
//   unzipchild unzip ARCHIVE SERIAL [STOP]
//       unpacks ARCHIVE (into its folder) under SERIAL
//   unzipchild install SOURCE FOLDER SERIAL [STOP]
//       what a download does: takes the serial's lock for FOLDER (printing
//       "lock busy" first when another process holds it), copies SOURCE to
//       FOLDER/SERIAL.zip and unpacks that
//
// STOP is "staged" (every file staged, no rename yet), "entry:N" (N files
// staged), "renamed:N" (N files renamed into place) or "aside:N" (N files
// renamed into place and the next target's installed file renamed aside). There the process
// prints "stopped", then waits for a line on its standard input (or for
// being killed) before it goes on.
//
// At the end it prints "installed: " and the entry names, exit status 0, or
// "failed: " and the reason, exit status 1.

#include "lumatra_swir/core/downloadresults.h"
#include "lumatra_swir/serials/seriallock.h"
#include "lumatra_swir/serials/unzip.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>

#include <cstdio>
#include <exception>
#include <optional>

using lumatra_swir::serials::UnzipStep;

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

UnzipStep stopStep = UnzipStep::AllStaged;
qsizetype stopCount = -1; // -1: any count of the step

void stopHere(UnzipStep step, qsizetype done)
{
    if (step != stopStep || (stopCount >= 0 && done != stopCount))
        return;
    say(QStringLiteral("stopped"));
    char line[16];
    std::fgets(line, sizeof line, stdin);
}

bool parseStop(const QString &text, lumatra_swir::serials::UnzipOptions &options)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString name = text.left(colon);
    bool ok = true;
    const int count = colon < 0 ? -1 : text.mid(colon + 1).toInt(&ok);
    if (name == QLatin1String("staged") && colon < 0)
        stopStep = UnzipStep::AllStaged;
    else if (name == QLatin1String("entry") && ok && count >= 0)
        stopStep = UnzipStep::EntryStaged;
    else if (name == QLatin1String("renamed") && ok && count >= 0)
        stopStep = UnzipStep::Renamed;
    else if (name == QLatin1String("aside") && ok && count >= 0)
        stopStep = UnzipStep::SetAside;
    else
        return false;
    stopCount = count;
    options.hook = stopHere;
    return true;
}

bool copyOver(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString mode = arguments.value(1);
    lumatra_swir::serials::UnzipOptions options;
    const qsizetype stopAt = mode == QLatin1String("unzip") ? 4 : 5;
    const bool usable = (mode == QLatin1String("unzip") || mode == QLatin1String("install")) &&
                        (arguments.size() == stopAt || (arguments.size() == stopAt + 1 &&
                                                        parseStop(arguments.at(stopAt), options)));
    if (!usable) {
        say(QStringLiteral("usage: unzipchild unzip ARCHIVE SERIAL [STOP] | "
                           "unzipchild install SOURCE FOLDER SERIAL [STOP]"));
        return 2;
    }

    try {
        const quint64 serial = arguments.at(stopAt - 1).toULongLong();
        QString archive = arguments.at(2);
        std::optional<lumatra_swir::serials::SerialLock> lock;
        if (mode == QLatin1String("install")) {
            const QString folder = arguments.at(3);
            {
                QLockFile probe(lumatra_swir::serials::SerialLock::lockFilePath(folder, serial));
                probe.setStaleLockTime(0);
                if (!probe.tryLock(0))
                    say(QStringLiteral("lock busy"));
            }
            lock.emplace(serial, folder);
            archive = folder + QStringLiteral("/%1.zip").arg(serial);
            if (!copyOver(arguments.at(2), archive)) {
                say(QStringLiteral("failed: cannot copy the archive"));
                return 1;
            }
        }
        const lumatra_swir::core::DownloadResults results =
            lumatra_swir::serials::unzip(archive, serial, options);
        QStringList names;
        for (const auto &[key, entries] : results.entries())
            names += entries;
        say(QStringLiteral("installed: ") + names.join(QStringLiteral(", ")));
        return 0;
    } catch (const std::exception &error) {
        say(QStringLiteral("failed: ") + QString::fromUtf8(error.what()));
        return 1;
    }
}
