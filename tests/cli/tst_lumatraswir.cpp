// lumatra-swir end to end: the real executable against the HTTPS test server
// and the simulated cameras, each run with a program-data folder of its own.
// What counts is what a script gets: exit status, standard output and error,
// and the installed correction files.
#include "correctionarchive.h"
#include "support/platform.h"
#include "support/processoutcome.h"
#include "support/terminalscreen.h"
#include "support/testserver.h"

#include "lumatra_swir/core/logfilesink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include <memory>
#include <system_error>

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <unistd.h>
#endif

using lumatra_swir::testsupport::ServerOverride;
using lumatra_swir::testsupport::TestServer;
using namespace std::chrono_literals;

namespace {

constexpr quint64 withData = 31000017;
constexpr quint64 offeredOnly = 31000018;
constexpr quint64 withoutData = 31000099;

const QString unreachable = QStringLiteral("Server with correction data can not be reached");

using Outcome = lumatra_swir::testsupport::ProcessOutcome;

QString number(quint64 serial)
{
    return QString::number(serial);
}

QString installedLine(quint64 serial)
{
    return number(serial) + QStringLiteral(" installed: ") +
           correctionarchive::entryNames(serial).join(QStringLiteral(", "));
}

// A loopback port on which nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Every failure is told in one line on stderr, naming the program (and,
// where given, what went wrong).
bool isOneErrorLine(const QString &err, const QString &naming = {})
{
    return err.startsWith(QStringLiteral("lumatra-swir: ")) && err.contains(naming) &&
           err.count(QLatin1Char('\n')) == 1;
}

#ifdef Q_OS_LINUX
// A launcher that runs the program with a file system of its own, of `size`
// (tmpfs' "64k", "8m"), mounted at `folder` in a mount namespace of its own,
// filled up first when `full`, and prints "left: <what the folder holds>"
// after the program. Empty where there is no unshare program; the launcher
// exits with 3 where no such file system can be mounted.
QStringList onSmallVolume(const QString &folder, const QString &size, bool full)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        return {};
    const QString script =
        QStringLiteral("volume=$1; shift\n"
                       "mount -t tmpfs -o size=%1 tmpfs \"$volume\" || exit 3\n"
                       "%2"
                       "\"$@\"; status=$?\n"
                       "echo \"left: $(ls -A \"$volume\" | tr '\\n' ' ')\"\n"
                       "exit $status\n")
            .arg(size, full ? QStringLiteral("dd if=/dev/zero of=\"$volume/filler\" bs=4k "
                                             "2>/dev/null\n")
                            : QString());
    return {unshare,
            QStringLiteral("--user"),
            QStringLiteral("--map-root-user"),
            QStringLiteral("--mount"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            script,
            QStringLiteral("sh"),
            folder};
}
#endif

} // namespace

class TestLumatraSwir : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void helpDocumentsEveryCommand();
    void usageErrors_data();
    void usageErrors();
    void scan_data();
    void scan();
    void install_data();
    void install();
    void installFrom_data();
    void installFrom();
    void fetchThenInstallFrom();
    void logFileSharedWithTheWindow();
    void fetchOntoAFullStick();
    void installFromAnArchiveLargerThanTheFreeSpace();
    void fetchReplacesALinkNotItsTarget();
    void progressBarsOnATerminal();
    void noProgressBarsIntoTheNullDevice();
    void secondRunWaitsForTheFirst();
    void killedInstallLeavesTheInstalledFiles();
    void installFromRemovesCopiesOfKilledRuns();
    void dataFoldersSharedWithEveryUser();

private:
    // Runs lumatra-swir with `arguments`; `environment` adds to or replaces
    // the variables of the standard set-up (an empty value removes one).
    // `launcher` runs the program (onterminal.py, say).
    Outcome run(const QStringList &arguments,
                const QList<std::pair<QString, QString>> &changes = {},
                const QStringList &launcher = {});
    // Starts `process` as run() does, without waiting for it.
    void start(QProcess &process, const QStringList &arguments,
               const QList<std::pair<QString, QString>> &changes = {},
               const QStringList &launcher = {});
    // The share sends `serial`'s archive, once, in a dozen pieces a quarter
    // of a second apart: time for a second process or a kill.
    void slowArchive(quint64 serial);
    QString correctionFolder() const;
    QStringList installedFiles() const;
    QString logText() const;
    // Compares the correction folder with the files of `serials`' archives
    // of `edition`.
    void verifyInstalled(const QList<quint64> &serials, int edition = 1);

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_programData;
};

void TestLumatraSwir::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(LUMATRA_SWIR_EXECUTABLE)));
    m_server = std::make_unique<TestServer>();
    for (const quint64 serial : {withData, offeredOnly})
        correctionarchive::write(m_server->root(), serial);
}

void TestLumatraSwir::init()
{
    m_programData = std::make_unique<QTemporaryDir>();
    QVERIFY(m_programData->isValid());
    QVERIFY(QDir().mkpath(m_programData->filePath(QStringLiteral("olvix"))));
    // An existing log file is what switches the program's log on.
    QFile log(m_programData->filePath(QStringLiteral("olvix/swir-calib.log")));
    QVERIFY(log.open(QIODevice::WriteOnly));
    m_server->clearRequests();
}

Outcome TestLumatraSwir::run(const QStringList &arguments,
                             const QList<std::pair<QString, QString>> &changes,
                             const QStringList &launcher)
{
    QProcess process;
    start(process, arguments, changes, launcher);
    return lumatra_swir::testsupport::finishedProcess(process, 120s);
}

void TestLumatraSwir::start(QProcess &process, const QStringList &arguments,
                            const QList<std::pair<QString, QString>> &changes,
                            const QStringList &launcher)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ProgramData"), m_programData->path());
    // Under Wine the prefix's Root store holds the test authority instead.
    if (lumatra_swir::testsupport::runningUnderWine())
        environment.remove(QStringLiteral("SSL_CERT_FILE"));
    else
        environment.insert(QStringLiteral("SSL_CERT_FILE"),
                           lumatra_swir::testsupport::caCertificatePath());
    environment.insert(QStringLiteral("LUMATRA_SERVER_URL"), m_server->baseUrl());
    environment.insert(QStringLiteral("LUMATRA_SHARE_CODE"), m_server->shareCode());
    environment.insert(QStringLiteral("OLVIX_SIM_CAMERAS"),
                       QStringLiteral("%1, %2").arg(withData).arg(withoutData));
    for (const auto &[name, value] : changes) {
        if (value.isEmpty())
            environment.remove(name);
        else
            environment.insert(name, value);
    }

    process.setProcessEnvironment(environment);
    const QString program = QStringLiteral(LUMATRA_SWIR_EXECUTABLE);
    if (launcher.isEmpty())
        process.start(program, arguments);
    else
        process.start(launcher.first(), launcher.mid(1) + QStringList{program} + arguments);
}

void TestLumatraSwir::slowArchive(quint64 serial)
{
    const QString name = QStringLiteral("/%1.zip").arg(serial);
    ServerOverride slow;
    slow.pathPrefix = QStringLiteral("/api/public/dl/") + m_server->shareCode() + name;
    slow.trickleSeconds = 0.25;
    slow.trickleBytes = static_cast<int>(QFileInfo(m_server->root() + name).size() / 12 + 1);
    m_server->addOverride(slow);
}

QString TestLumatraSwir::correctionFolder() const
{
    return m_programData->filePath(QStringLiteral("olvix/genicam/correction_data"));
}

QStringList TestLumatraSwir::installedFiles() const
{
    QStringList files = QDir(correctionFolder()).entryList(QDir::Files);
    files.sort();
    return files;
}

QString TestLumatraSwir::logText() const
{
    QFile file(m_programData->filePath(QStringLiteral("olvix/swir-calib.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestLumatraSwir::helpDocumentsEveryCommand()
{
    const Outcome outcome = run({QStringLiteral("--help")});
    QCOMPARE(outcome.exitCode, 0);
    for (const char *word :
         {"scan", "install [SERIAL...]", "LUMATRA_SERVER_URL", "LUMATRA_SHARE_CODE",
          "SSL_CERT_FILE", "swir-calib.log", "Exit status"})
        QVERIFY2(outcome.out.contains(QLatin1String(word)), word);
    QVERIFY(m_server->requests().isEmpty());
}

void TestLumatraSwir::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    const QStringList install{QStringLiteral("install"), number(withData)};
    QTest::newRow("no command") << QStringList{} << QString() << QString()
                                << "a command is required";
    QTest::newRow("unknown command") << QStringList{QStringLiteral("list")} << QString()
                                     << QString() << "unknown command \"list\"";
    QTest::newRow("scan with an argument") << QStringList{QStringLiteral("scan"), number(withData)}
                                           << QString() << QString() << "scan takes no arguments";
    QTest::newRow("bad serial") << QStringList{QStringLiteral("install"), number(withData),
                                               QStringLiteral("3100x017")}
                                << QString() << QString() << "not a serial number: \"3100x017\"";
    QTest::newRow("install-from without a path")
        << QStringList{QStringLiteral("install-from")} << QString() << QString()
        << "install-from takes one or more paths";
    QTest::newRow("install-from a file that is no archive")
        << QStringList{QStringLiteral("install-from"), QStringLiteral(LUMATRA_SWIR_EXECUTABLE)}
        << QString() << QString() << "is neither a <serial>.zip archive nor a folder of them";
    QTest::newRow("fetch without --to") << QStringList{QStringLiteral("fetch"), number(withData)}
                                        << QString() << QString() << "fetch needs --to DIR";
    QTest::newRow("--to without fetch")
        << QStringList{QStringLiteral("install"), number(withData), QStringLiteral("--to"),
                       QStringLiteral("somewhere")}
        << QString() << QString() << "--to belongs to fetch";
    QTest::newRow("address with a path") << install << "LUMATRA_SERVER_URL"
                                         << "https://127.0.0.1:1/share"
                                         << "Invalid correction-data server address";
    QTest::newRow("short share code") << QStringList{QStringLiteral("scan")} << "LUMATRA_SHARE_CODE"
                                      << "Lum4"
                                      << "Invalid share code";
}

void TestLumatraSwir::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, message);

    QList<std::pair<QString, QString>> changes;
    if (!variable.isEmpty())
        changes.append({variable, value});
    const Outcome outcome = run(arguments, changes);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY(outcome.out.isEmpty());
    // One line, naming what is wrong.
    QVERIFY2(isOneErrorLine(outcome.err, message), qPrintable(outcome.err));
    QVERIFY(m_server->requests().isEmpty());
    QVERIFY(installedFiles().isEmpty());
}

void TestLumatraSwir::scan_data()
{
    QTest::addColumn<QString>("cameras");
    QTest::addColumn<bool>("serverReachable");
    QTest::addColumn<bool>("parameterFileReadable");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString both = QStringLiteral("%1, %2").arg(withData).arg(withoutData);
    QTest::newRow("cameras with and without data")
        << both << true << true << 0
        << QStringLiteral("%1 available\n%2 not available\n").arg(withData).arg(withoutData)
        << QString();
    QTest::newRow("no camera") << QString() << true << true << 0 << QString()
                               << "lumatra-swir: no camera connected\n";
    QTest::newRow("unreachable server") << both << false << true << 1 << QString() << unreachable;
    QTest::newRow("parameter file cannot be read")
        << both << true << false << 1 << QString() << "Camera scan failed: ";
}

void TestLumatraSwir::scan()
{
    QFETCH(QString, cameras);
    QFETCH(bool, serverReachable);
    QFETCH(bool, parameterFileReadable);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QList<std::pair<QString, QString>> changes{{QStringLiteral("OLVIX_SIM_CAMERAS"), cameras}};
    if (!serverReachable)
        changes.append({QStringLiteral("LUMATRA_SERVER_URL"),
                        QStringLiteral("https://127.0.0.1:%1").arg(closedPort())});
    // A folder where the SDK's parameter file belongs: the guard cannot read it.
    if (!parameterFileReadable)
        QVERIFY(
            QDir().mkdir(m_programData->filePath(QStringLiteral("olvix/dk7_genicam_param.ini"))));
    const Outcome outcome = run({QStringLiteral("scan")}, changes);
    QCOMPARE(outcome.exitCode, exitCode);
    QCOMPARE(outcome.out, out);
    if (exitCode == 0)
        QCOMPARE(outcome.err, err);
    else
        QVERIFY2(isOneErrorLine(outcome.err, err), qPrintable(outcome.err));
    // A scan installs nothing, and asks the server only after the cameras.
    QVERIFY(installedFiles().isEmpty());
    if (!parameterFileReadable)
        QVERIFY(m_server->requests().isEmpty());
    // The program's log file tells the same story.
    QVERIFY2(logText().contains(QStringLiteral("scan ...")), qPrintable(logText()));
}

void TestLumatraSwir::install_data()
{
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<bool>("serverReachable");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<quint64>>("installed");
    QTest::newRow("named serials")
        << QStringList{number(offeredOnly), number(withData)} << true << 0
        << QStringList{installedLine(offeredOnly), installedLine(withData)}
        << QList<quint64>{withData, offeredOnly};
    QTest::newRow("connected cameras, one without data")
        << QStringList{} << true << 1
        << QStringList{installedLine(withData),
                       number(withoutData) + " not installed: no correction data on the share"}
        << QList<quint64>{withData};
    QTest::newRow("serial without data")
        << QStringList{number(withoutData)} << true << 1
        << QStringList{number(withoutData) + " not installed: no correction data on the share"}
        << QList<quint64>{};
    QTest::newRow("unreachable server")
        << QStringList{number(withData)} << false << 1
        << QStringList{number(withData) + " not installed: the share could not be listed"}
        << QList<quint64>{};
}

void TestLumatraSwir::install()
{
    QFETCH(QStringList, serials);
    QFETCH(bool, serverReachable);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    QFETCH(QList<quint64>, installed);

    QList<std::pair<QString, QString>> changes;
    if (!serverReachable)
        changes.append({QStringLiteral("LUMATRA_SERVER_URL"),
                        QStringLiteral("https://127.0.0.1:%1").arg(closedPort())});
    const Outcome outcome = run(QStringList{QStringLiteral("install")} + serials, changes);
    QCOMPARE(outcome.exitCode, exitCode);
    QCOMPARE(outcome.out, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    if (exitCode == 0)
        QCOMPARE(outcome.err, QString());
    else
        QVERIFY2(isOneErrorLine(outcome.err), qPrintable(outcome.err));
    if (!serverReachable)
        QVERIFY2(outcome.err.contains(unreachable), qPrintable(outcome.err));

    verifyInstalled(installed);
}

void TestLumatraSwir::verifyInstalled(const QList<quint64> &serials, int edition)
{
    // Exactly the installed serials' files, as the archives hold them, and
    // nothing else: no archive, lock or staged file is left behind.
    QStringList expected;
    for (const quint64 serial : serials) {
        for (const QString &name : correctionarchive::entryNames(serial)) {
            expected.append(name);
            QFile file(correctionFolder() + QLatin1Char('/') + name);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            QCOMPARE(file.readAll(), correctionarchive::content(serial, name, edition));
        }
    }
    expected.sort();
    QCOMPARE(installedFiles(), expected);
    QCOMPARE(QDir(correctionFolder()).entryList(QDir::Hidden | QDir::Files).size(),
             expected.size());
}

void TestLumatraSwir::installFrom_data()
{
    QTest::addColumn<QList<quint64>>("archives");
    QTest::addColumn<bool>("corrupt");  // the first archive's bytes are no ZIP archive
    QTest::addColumn<bool>("asFolder"); // the folder is named, not each archive
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QList<quint64>>("installed");
    QTest::newRow("an archive") << QList<quint64>{withData} << false << false << 0
                                << QList<quint64>{withData};
    QTest::newRow("a folder of archives") << QList<quint64>{withData, offeredOnly} << false << true
                                          << 0 << QList<quint64>{withData, offeredOnly};
    // Installed beforehand from a good archive, and left as it was.
    QTest::newRow("corrupt archive") << QList<quint64>{withData, offeredOnly} << true << true << 1
                                     << QList<quint64>{withData, offeredOnly};
}

void TestLumatraSwir::installFrom()
{
    QFETCH(QList<quint64>, archives);
    QFETCH(bool, corrupt);
    QFETCH(bool, asFolder);
    QFETCH(int, exitCode);
    QFETCH(QList<quint64>, installed);

    QTemporaryDir stick;
    QVERIFY(stick.isValid());
    QStringList paths;
    for (const quint64 serial : archives)
        paths.append(correctionarchive::write(stick.path(), serial));
    if (corrupt) {
        const Outcome before = run({QStringLiteral("install-from"), stick.path()});
        QCOMPARE(before.exitCode, 0);
        QFile broken(paths.first());
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(broken.write(QByteArray(4096, 'x')) == 4096);
    }
    // No network: an unreachable server changes nothing.
    const Outcome outcome = run(QStringList{QStringLiteral("install-from")} +
                                    (asFolder ? QStringList{stick.path()} : paths),
                                {{QStringLiteral("LUMATRA_SERVER_URL"),
                                  QStringLiteral("https://127.0.0.1:%1").arg(closedPort())}});
    QCOMPARE(outcome.exitCode, exitCode);
    QStringList lines;
    for (qsizetype i = 0; i < archives.size(); ++i) {
        lines.append(corrupt && i == 0
                         ? number(archives.at(i)) + QStringLiteral(" not installed: ") +
                               paths.first() + QStringLiteral(" is not a readable ZIP archive")
                         : installedLine(archives.at(i)));
    }
    const QStringList out = outcome.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(out.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(out.at(i).startsWith(lines.at(i)), qPrintable(out.at(i)));
    if (exitCode == 0)
        QCOMPARE(outcome.err, QString());
    else
        QVERIFY2(isOneErrorLine(outcome.err), qPrintable(outcome.err));
    verifyInstalled(installed);
    // The user's archives stay where they are.
    for (const QString &path : paths)
        QVERIFY(QFile::exists(path));
}

void TestLumatraSwir::fetchThenInstallFrom()
{
    // Offered by the share, but no ZIP archive: it must not reach the stick.
    constexpr quint64 corrupt = 31000019;
    const QString corruptOnShare = m_server->root() + QStringLiteral("/%1.zip").arg(corrupt);
    const auto removeCorrupt = qScopeGuard([&] { QFile::remove(corruptOnShare); });
    QFile garbage(corruptOnShare);
    QVERIFY(garbage.open(QIODevice::WriteOnly) && garbage.write(QByteArray(4096, 'x')) == 4096);
    garbage.close();

    QTemporaryDir stick;
    QVERIFY(stick.isValid());
    // fetch creates the folder. The argument and the printed path carry its
    // name unchanged, whatever the console's code page ("€" is not in the
    // OEM one). The log file takes the ANSI code page, which has both.
    const QString folder = stick.filePath(QStringLiteral("Korrekturdaten Prüfung €"));
    const Outcome fetched =
        run({QStringLiteral("fetch"), number(withData), number(offeredOnly), number(withoutData),
             number(corrupt), QStringLiteral("--to"), folder});
    QCOMPARE(fetched.exitCode, 1);
    const QString archive = QDir::toNativeSeparators(folder + QStringLiteral("/%1.zip"));
    const QStringList lines = fetched.out.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.mid(0, 3),
             (QStringList{number(withData) + " fetched: " + archive.arg(withData),
                          number(offeredOnly) + " fetched: " + archive.arg(offeredOnly),
                          number(withoutData) + " not fetched: no correction data on the share"}));
    QVERIFY2(lines.at(3).startsWith(number(corrupt) + " not fetched: the share's " +
                                    number(corrupt) + ".zip is not a readable ZIP archive"),
             qPrintable(lines.at(3)));
    QVERIFY2(isOneErrorLine(fetched.err), qPrintable(fetched.err));
    // Nothing is installed on this PC; the folder holds the share's archives
    // as they are, and nothing else.
    QVERIFY(installedFiles().isEmpty());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{number(withData) + ".zip", number(offeredOnly) + ".zip"}));
    for (const quint64 serial : {withData, offeredOnly}) {
        QFile ours(folder + QStringLiteral("/%1.zip").arg(serial));
        QFile shared(m_server->root() + QStringLiteral("/%1.zip").arg(serial));
        QVERIFY(ours.open(QIODevice::ReadOnly) && shared.open(QIODevice::ReadOnly));
        QCOMPARE(ours.readAll(), shared.readAll());
    }

    // The offline PC: a fresh data directory, and no server to reach.
    init();
    const Outcome installed = run({QStringLiteral("install-from"), folder},
                                  {{QStringLiteral("LUMATRA_SERVER_URL"),
                                    QStringLiteral("https://127.0.0.1:%1").arg(closedPort())}});
    QCOMPARE(installed.exitCode, 0);
    QCOMPARE(installed.out, installedLine(withData) + QLatin1Char('\n') +
                                installedLine(offeredOnly) + QLatin1Char('\n'));
    verifyInstalled({withData, offeredOnly});
}

// lumatra-swir started while the window writes the log file: it adds its
// lines, and the window's lines before and after it all stay, without holes.
void TestLumatraSwir::logFileSharedWithTheWindow()
{
    const QString path = m_programData->filePath(QStringLiteral("olvix/swir-calib.log"));
    spdlog::logger window("window", std::make_shared<lumatra_swir::core::LogFileSink>(
                                        path, lumatra_swir::core::LogStart::Empty));
    // The message alone: the sink ends each record's line itself.
    window.set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%v", spdlog::pattern_time_type::local, std::string()));
    window.info("the window's first line");
    window.flush();

    const Outcome outcome = run({QStringLiteral("scan")});
    QCOMPARE(outcome.exitCode, 0);
    window.info("the window's line after the scan");
    window.flush();

    const QString text = logText();
    QVERIFY2(!text.contains(QChar(0)), qPrintable(text));
    QVERIFY2(text.startsWith(QStringLiteral("the window's first line\r\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("scan ...")), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral("\r\nthe window's line after the scan\r\n")),
             qPrintable(text));
}

// A stick that is full: the archive is not fetched, with the system's
// reason, and no short or empty copy is left on the stick.
void TestLumatraSwir::fetchOntoAFullStick()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a small file system of its own (a Linux mount namespace)");
#else
    QTemporaryDir stick;
    QVERIFY(stick.isValid());
    const QStringList launcher = onSmallVolume(stick.path(), QStringLiteral("64k"), true);
    if (launcher.isEmpty())
        QSKIP("no unshare program for a small file system of its own");
    const Outcome fetched =
        run({QStringLiteral("fetch"), number(withData), QStringLiteral("--to"), stick.path()}, {},
            launcher);
    if (fetched.exitCode == 3)
        QSKIP(qPrintable(QStringLiteral("no file system of its own here: ") + fetched.err));
    QCOMPARE(fetched.exitCode, 1);
    const QString noSpace =
        QString::fromStdString(std::make_error_code(std::errc::no_space_on_device).message());
    QCOMPARE(fetched.out,
             QStringLiteral("%1 not fetched: Cannot write %2/%1.zip: %3\nleft: filler \n")
                 .arg(number(withData), stick.path(), noSpace));
#endif
}

// A sparse "archive" of a terabyte, for a data volume of 8 MiB (a file
// system of its own, so that a copy can never fill the machine's disk):
// refused before a byte is copied.
void TestLumatraSwir::installFromAnArchiveLargerThanTheFreeSpace()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a small file system of its own (a Linux mount namespace)");
#else
    QTemporaryDir stick;
    QVERIFY(stick.isValid());
    const QString huge = stick.filePath(QStringLiteral("%1.zip").arg(withData));
    QFile file(huge);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 40));
    file.close();
    QVERIFY(QDir().mkpath(correctionFolder()));
    const QStringList launcher = onSmallVolume(correctionFolder(), QStringLiteral("8m"), false);
    if (launcher.isEmpty())
        QSKIP("no unshare program for a small file system of its own");
    const Outcome outcome = run({QStringLiteral("install-from"), huge}, {}, launcher);
    if (outcome.exitCode == 3)
        QSKIP(qPrintable(QStringLiteral("no file system of its own here: ") + outcome.err));
    QCOMPARE(outcome.exitCode, 1);
    const QStringList lines = outcome.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(number(withData) + QStringLiteral(" not installed: Not enough "
                                                                   "space in ")) &&
                 lines[0].contains(QStringLiteral("it needs 1099511627776 bytes")),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("left: "));
#endif
}

// DIR/<serial>.zip is a link to a file elsewhere: the link is replaced by the
// archive, and what it led to stays as it was.
void TestLumatraSwir::fetchReplacesALinkNotItsTarget()
{
#ifdef Q_OS_WIN
    QSKIP("symbolic links need a privilege on Windows");
#else
    QTemporaryDir place;
    QVERIFY(place.isValid());
    const QString folder = place.filePath(QStringLiteral("stick"));
    const QString elsewhere = place.filePath(QStringLiteral("elsewhere.txt"));
    QVERIFY(QDir().mkpath(folder));
    QFile other(elsewhere);
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write("someone else's file\n") > 0);
    other.close();
    const QString archive = folder + QStringLiteral("/%1.zip").arg(withData);
    QVERIFY(QFile::link(elsewhere, archive));

    const Outcome fetched =
        run({QStringLiteral("fetch"), number(withData), QStringLiteral("--to"), folder});
    QCOMPARE(fetched.exitCode, 0);
    QVERIFY(!QFileInfo(archive).isSymLink());
    QFile ours(archive);
    QFile shared(m_server->root() + QStringLiteral("/%1.zip").arg(withData));
    QVERIFY(ours.open(QIODevice::ReadOnly) && shared.open(QIODevice::ReadOnly));
    QCOMPARE(ours.readAll(), shared.readAll());
    QFile untouched(elsewhere);
    QVERIFY(untouched.open(QIODevice::ReadOnly));
    QCOMPARE(untouched.readAll(), QByteArray("someone else's file\n"));
#endif
}

void TestLumatraSwir::progressBarsOnATerminal()
{
#ifdef Q_OS_UNIX
    const Outcome outcome = run(
        {QStringLiteral("install"), number(withData), number(withoutData), number(offeredOnly)}, {},
        {QStringLiteral(LUMATRA_TEST_PYTHON), QStringLiteral(LUMATRA_ON_TERMINAL),
         QStringLiteral("100")});
    QCOMPARE(outcome.exitCode, 1);
    lumatra_swir::testsupport::TerminalScreen screen;
    screen.feed(outcome.out.toUtf8());
    const QStringList rows = screen.rows();
    // Each archive's bar stays above its result; a serial the share lacks
    // gets no bar; the failure line comes last.
    QCOMPARE(rows.size(), 6);
    QVERIFY2(rows.at(0).startsWith(number(withData) + ": 100%|##########"), qPrintable(rows.at(0)));
    QCOMPARE(rows.at(1), installedLine(withData));
    QCOMPARE(rows.at(2), number(withoutData) + " not installed: no correction data on the share");
    QVERIFY2(rows.at(3).startsWith(number(offeredOnly) + ": 100%|"), qPrintable(rows.at(3)));
    QCOMPARE(rows.at(4), installedLine(offeredOnly));
    QVERIFY2(isOneErrorLine(rows.at(5) + QLatin1Char('\n'), number(withoutData)),
             qPrintable(rows.at(5)));
    for (const QString &row : rows)
        QVERIFY2(row.size() < 100, qPrintable(row));
    verifyInstalled({withData, offeredOnly});
#else
    QSKIP("needs a POSIX terminal");
#endif
}

// "> NUL" is a character device but no console: no bars on standard error
// (Windows took every character device for a terminal).
void TestLumatraSwir::noProgressBarsIntoTheNullDevice()
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    start(process, {QStringLiteral("install"), number(withData)});
    const Outcome outcome = lumatra_swir::testsupport::finishedProcess(process, 120s);
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(!outcome.err.contains(QStringLiteral("%|")), qPrintable(outcome.err));
    verifyInstalled({withData});
}

void TestLumatraSwir::secondRunWaitsForTheFirst()
{
    // An IT script installs from a stick while the window's download of the
    // same camera is running: the second waits for the first to end, then
    // installs its own archive. Had it not waited, the download ending later
    // would have put the share's files back.
    slowArchive(withData);
    QProcess first;
    start(first, {QStringLiteral("install"), number(withData)});
    const QString lockFile = correctionFolder() + QStringLiteral("/%1.zip.lock").arg(withData);
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(lockFile); }, 30000));

    QTemporaryDir stick;
    QVERIFY(stick.isValid());
    correctionarchive::write(stick.path(), withData, 2);
    const Outcome second = run({QStringLiteral("install-from"), stick.path()});
    const Outcome firstOutcome = lumatra_swir::testsupport::finishedProcess(first, 120s);
    QCOMPARE(firstOutcome.exitCode, 0);
    QCOMPARE(firstOutcome.out, installedLine(withData) + QLatin1Char('\n'));
    QCOMPARE(second.exitCode, 0);
    verifyInstalled({withData}, 2);
}

void TestLumatraSwir::killedInstallLeavesTheInstalledFiles()
{
    QCOMPARE(run({QStringLiteral("install"), number(withData)}).exitCode, 0);
    // The maker publishes new data; its download is killed on the way.
    correctionarchive::write(m_server->root(), withData, 2);
    const auto republish =
        qScopeGuard([&] { correctionarchive::write(m_server->root(), withData); });
    slowArchive(withData);
    QProcess killed;
    start(killed, {QStringLiteral("install"), number(withData)});
    const QString archive = correctionFolder() + QStringLiteral("/%1.zip").arg(withData);
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(archive); }, 30000));
    killed.kill();
    QVERIFY(killed.waitForFinished(30000));

    for (const QString &name : correctionarchive::entryNames(withData)) {
        QFile file(correctionFolder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), correctionarchive::content(withData, name));
    }
    // The next run takes over the dead run's lock, installs the new data and
    // leaves nothing of the killed run behind.
    const Outcome next = run({QStringLiteral("install"), number(withData)});
    QCOMPARE(next.exitCode, 0);
    QCOMPARE(next.err, QString());
    verifyInstalled({withData}, 2);
}

void TestLumatraSwir::installFromRemovesCopiesOfKilledRuns()
{
    // What an install-from killed while copying leaves: its copy of the
    // archive in the correction folder. The next one of that serial, holding
    // its lock, takes it away; another serial's is not its to touch.
    QVERIFY(QDir().mkpath(correctionFolder()));
    const QString ours = QStringLiteral("/.lumatra-import-%1-aB3dE9.zip").arg(withData);
    const QString theirs = QStringLiteral("/.lumatra-import-%1-aB3dE9.zip").arg(offeredOnly);
    for (const QString &name : {ours, theirs}) {
        QFile leftover(correctionFolder() + name);
        QVERIFY(leftover.open(QIODevice::WriteOnly) && leftover.write("PK") == 2);
    }
    QTemporaryDir stick;
    QVERIFY(stick.isValid());
    const QString archive = correctionarchive::write(stick.path(), withData);
    QCOMPARE(run({QStringLiteral("install-from"), archive}).exitCode, 0);
    QVERIFY(!QFile::exists(correctionFolder() + ours));
    QVERIFY(QFile::exists(correctionFolder() + theirs));
    QVERIFY(QFile::remove(correctionFolder() + theirs));
    verifyInstalled({withData});
}

QTEST_GUILESS_MAIN(TestLumatraSwir)

// The first user to run the program creates the data folders; every other
// user must still be able to install correction data there (and rewrite
// the parameter file, continue a partial archive, take over a stale lock),
// as in the folders the installer creates.
void TestLumatraSwir::dataFoldersSharedWithEveryUser()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    QTemporaryDir stick;
    QVERIFY(stick.isValid());
    correctionarchive::write(stick.path(), withData);
    const QList<std::pair<QString, QString>> withoutFolders{
        {QStringLiteral("ProgramData"), data.path()}};
    const QString olvix = data.filePath(QStringLiteral("olvix"));
    const QString correction = data.filePath(QStringLiteral("olvix/genicam/correction_data"));
#ifdef Q_OS_WIN
    // The log file switched on: a right that could not be given is a WARNING.
    QVERIFY(QDir().mkdir(olvix));
    QFile log(olvix + QStringLiteral("/swir-calib.log"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.close();
    QCOMPARE(run({QStringLiteral("install-from"), stick.path()}, withoutFolders).exitCode, 0);
    QVERIFY(QFileInfo(correction).isDir());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    QVERIFY2(!logged.contains("WARNING"), logged.constData());
    if (lumatra_swir::testsupport::runningUnderWine())
        QSKIP("Wine keeps no access control entries: it reads the folder's Linux mode back as "
              "one, so only that the rights were given without a failure is seen here");
    // Users (by SID, any language of Windows): at least Modify, for the
    // folder, its subfolders and its files.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const QString genicam = data.filePath(QStringLiteral("olvix/genicam"));
    QCOMPARE(GetNamedSecurityInfoW(QDir::toNativeSeparators(genicam).toStdWString().c_str(),
                                   SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   &dacl, nullptr, &descriptor),
             DWORD(ERROR_SUCCESS));
    const auto freeDescriptor = qScopeGuard([descriptor] { LocalFree(descriptor); });
    BYTE users[SECURITY_MAX_SID_SIZE];
    DWORD usersSize = sizeof users;
    QVERIFY(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &usersSize));
    constexpr DWORD modify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
    constexpr BYTE inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    bool granted = false;
    for (DWORD i = 0; dacl && i < dacl->AceCount && !granted; ++i) {
        void *entry = nullptr;
        QVERIFY(GetAce(dacl, i, &entry));
        const auto *ace = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        granted = ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                  (ace->Header.AceFlags & inherited) == inherited &&
                  (ace->Mask & modify) == modify &&
                  EqualSid(const_cast<DWORD *>(&ace->SidStart), users);
    }
    wchar_t *sddl = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &sddl, nullptr);
    const QString readBack = sddl ? QString::fromWCharArray(sddl) : QStringLiteral("(none)");
    LocalFree(sddl);
    QVERIFY2(granted,
             qPrintable(QStringLiteral("no inherited Modify entry for Users on the genicam "
                                       "folder: ") +
                        readBack));
#else
    if (::geteuid() != 0)
        QSKIP("runs the program as two users of its own, which needs root");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("no setpriv to run the program as another user");
    const auto as = [&setpriv](uid_t user) {
        return QStringList{setpriv, QStringLiteral("--reuid=%1").arg(user),
                           QStringLiteral("--regid=%1").arg(user),
                           QStringLiteral("--clear-groups")};
    };
    const QFileDevice::Permissions everyone =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // As a machine's ProgramData: every user may create the maker's folder.
    QVERIFY(QFile::setPermissions(data.path(), everyone));
    QVERIFY(QFile::setPermissions(stick.path(), everyone));

    constexpr uid_t first = 23456;
    const Outcome byFirst =
        run({QStringLiteral("install-from"), stick.path()}, withoutFolders, as(first));
    QVERIFY2(byFirst.exitCode == 0, qPrintable(byFirst.err));
    for (const QString &folder :
         {olvix, data.filePath(QStringLiteral("olvix/genicam")), correction}) {
        QCOMPARE(QFileInfo(folder).ownerId(), uint(first));
        QVERIFY2((QFile::permissions(folder) & everyone) == everyone, qPrintable(folder));
    }
    // A file made there later is everyone's too, whatever its creator's
    // umask (a partial archive that another user's run continues).
    const QString made = correction + QStringLiteral("/made-later");
    const QStringList underTightUmask =
        QStringList{QStringLiteral("-c"), QStringLiteral("umask 077 && exec \"$@\""),
                    QStringLiteral("sh")} +
        as(first) + QStringList{QStringLiteral("touch"), made};
    QCOMPARE(QProcess::execute(QStringLiteral("sh"), underTightUmask), 0);
    QVERIFY2(QFile::permissions(made).testFlag(QFileDevice::WriteOther),
             qPrintable(QString::number(QFile::permissions(made), 16)));
    QVERIFY(QFile::remove(made));

    // Another user replaces the first one's files.
    QTemporaryDir newer;
    QVERIFY(newer.isValid());
    QVERIFY(QFile::setPermissions(newer.path(), everyone));
    correctionarchive::write(newer.path(), withData, 2);
    const Outcome bySecond =
        run({QStringLiteral("install-from"), newer.path()}, withoutFolders, as(first + 1));
    QVERIFY2(bySecond.exitCode == 0, qPrintable(bySecond.out + bySecond.err));
    for (const QString &name : correctionarchive::entryNames(withData)) {
        QFile file(correction + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), correctionarchive::content(withData, name, 2));
    }
#endif
}

#include "tst_lumatraswir.moc"
