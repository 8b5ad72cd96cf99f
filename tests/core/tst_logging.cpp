/*
 * Checks the parts that set logging up: the verbose switch, the data directory taken from the
 * environment, the joining of paths, and the sink that writes the log file. The file tests work in
 * a temporary directory: they prepare what lies at the log path, create a sink for it, wrap that
 * in loggerWith, log a few records and read the file back as raw bytes. What lies at the path
 * beforehand decides the outcome, since makeLogHandler writes to a regular file already there but
 * discards records when the path is absent, a link or a folder.
 */
#include "lumatra_swir/core/customformatterfile.h"
#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/logfilesink.h"
#include "lumatra_swir/core/logsetup.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <thread>
#include <vector>

using namespace lumatra_swir::core;

namespace {

// The formatter has to be set before the sink is moved into the logger, as the pointer is empty
// afterwards. Debug level is set because spdlog loggers start at info and would drop the debug
// records.
std::shared_ptr<spdlog::logger> loggerWith(std::shared_ptr<spdlog::sinks::sink> sink)
{
    sink->set_formatter(std::make_unique<CustomFormatterFile>());
    auto logger = std::make_shared<spdlog::logger>("test", std::move(sink));
    logger->set_level(spdlog::level::debug);
    return logger;
}

// Opened without text mode, so the \r\n line ends stay visible on each platform. A file that can't
// be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Restores one environment variable on scope exit.
class EnvGuard
{
public:
    // Whether the variable is set is kept apart from its value, because qgetenv returns an empty
    // array both for an unset and for an empty variable.
    explicit EnvGuard(const char *name)
        : m_name(name), m_set(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {}
    // A variable that was not set before is removed again rather than left behind empty.
    ~EnvGuard()
    {
        if (m_set)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the guard; string literals do.
    const char *m_name;
    bool m_set;
    QByteArray m_value;
};

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The switch is the first argument after the program name, compared as a whole and with its
    // case: -v and v count, V, vv and --verbose don't.
    void verboseSwitch_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("verbose");
        const QString prog = QStringLiteral("lumatra-swir-calib");
        QTest::newRow("no argument") << QStringList{prog} << false;
        QTest::newRow("-v") << QStringList{prog, QStringLiteral("-v")} << true;
        QTest::newRow("v") << QStringList{prog, QStringLiteral("v")} << true;
        QTest::newRow("V") << QStringList{prog, QStringLiteral("V")} << false;
        QTest::newRow("vv") << QStringList{prog, QStringLiteral("vv")} << false;
        QTest::newRow("--verbose") << QStringList{prog, QStringLiteral("--verbose")} << false;
        // Here -v is at index 2, behind another argument, and is not looked for there.
        QTest::newRow("-v second")
            << QStringList{prog, QStringLiteral("x"), QStringLiteral("-v")} << false;
        // With no program name there is no index 1 to read either; the result is false, not an
        // access beyond the end.
        QTest::newRow("empty list") << QStringList{} << false;
    }
    void verboseSwitch()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, verbose);
        QCOMPARE(verboseRequested(args), verbose);
    }

    // When set is false, name and value are unused and the fallback folder is expected. The log
    // path puts a separator after the directory without looking at how it ends.
    void dataDirectoryFromEnvironment_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QString>("expectedLogPath");
#ifdef Q_OS_WIN
        // Windows joins with backslashes; the fallback is the system's folder.
        QTest::newRow("unset") << false << QByteArray() << QByteArray()
                               << QStringLiteral("C:\\ProgramData") << true
                               << QStringLiteral("C:\\ProgramData\\olvix\\swir-calib.log");
        // No "empty" row: setting a variable to nothing removes it on Windows.
        QTest::newRow("other capitals")
            << true << QByteArrayLiteral("PROGRAMDATA") << QByteArrayLiteral("/tmp/pd")
            << QStringLiteral("/tmp/pd") << false
            << QStringLiteral("/tmp/pd\\olvix\\swir-calib.log");
        // The value already ends in a backslash and the join adds its own, which gives the doubled
        // one in the expected path.
        QTest::newRow("trailing separator kept in the plain join")
            << true << QByteArrayLiteral("ProgramData") << QByteArrayLiteral("C:\\pd\\")
            << QStringLiteral("C:\\pd\\") << false
            << QStringLiteral("C:\\pd\\\\olvix\\swir-calib.log");
#else
        QTest::newRow("unset") << false << QByteArray() << QByteArray()
                               << QStringLiteral("/var/lib") << true
                               << QStringLiteral("/var/lib/olvix/swir-calib.log");
        // A variable that is set but empty is no reason for the fallback: the path is empty, and
        // the log path then starts at the root.
        QTest::newRow("empty is used as is")
            << true << QByteArrayLiteral("ProgramData") << QByteArray() << QString() << false
            << QStringLiteral("/olvix/swir-calib.log");
        // Names are case-sensitive here, so PROGRAMDATA is a different variable from ProgramData
        // and has to be looked up as well.
        QTest::newRow("other capitals")
            << true << QByteArrayLiteral("PROGRAMDATA") << QByteArrayLiteral("/tmp/pd")
            << QStringLiteral("/tmp/pd") << false << QStringLiteral("/tmp/pd/olvix/swir-calib.log");
        QTest::newRow("trailing separator kept in the plain join")
            << true << QByteArrayLiteral("ProgramData") << QByteArrayLiteral("/tmp/pd/")
            << QStringLiteral("/tmp/pd/") << false
            << QStringLiteral("/tmp/pd//olvix/swir-calib.log");
#endif
    }
    void dataDirectoryFromEnvironment()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, expectedPath);
        QFETCH(bool, fallback);
        QFETCH(QString, expectedLogPath);

        // The guards must come before the unsetenv calls, or they would record the variables as
        // unset and the real values would be lost. Clearing all three spellings keeps the
        // machine's own setting out of the result.
        const EnvGuard a("ProgramData"), b("PROGRAMDATA"), c("programdata");
        qunsetenv("ProgramData");
        qunsetenv("PROGRAMDATA");
        qunsetenv("programdata");
        if (set)
            qputenv(name.constData(), value);

        const DataDirectory data = dataDirectory();
        QCOMPARE(data.path, expectedPath);
        QCOMPARE(data.isFallback, fallback);
        QCOMPARE(loggerPath(data.path), expectedLogPath);
    }

    // Unlike the log path, joinPath leaves out its separator when the base already ends in one.
    // That one is kept as written, so C:/pd/ keeps its slash while the later parts are joined with
    // backslashes.
    void joinPathNeverDoublesSeparators()
    {
#ifdef Q_OS_WIN
        QCOMPARE(
            joinPath(QStringLiteral("C:/pd/"), {QStringLiteral("olvix"), QStringLiteral("x.ini")}),
            QStringLiteral("C:/pd/olvix\\x.ini"));
        QCOMPARE(correctionDataDirectory(QStringLiteral("C:\\pd")),
                 QStringLiteral("C:\\pd\\olvix\\genicam\\correction_data"));
#else
        QCOMPARE(joinPath(QStringLiteral("/tmp/pd/"),
                          {QStringLiteral("olvix"), QStringLiteral("x.ini")}),
                 QStringLiteral("/tmp/pd/olvix/x.ini"));
        QCOMPARE(correctionDataDirectory(QStringLiteral("/tmp/pd")),
                 QStringLiteral("/tmp/pd/olvix/genicam/correction_data"));
#endif
    }

    // The rule as each platform applies it: Windows takes both separators.
    void joinPathRule_data()
    {
        // separator is the character put between parts; separators lists the characters that count
        // as one at the end of the base.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("separators");
        QTest::addColumn<QString>("joined");

        const QChar backslash = QLatin1Char('\\');
        const QString windows = QStringLiteral("\\/");
        QTest::newRow("Windows, no separator")
            << "C:\\PD" << backslash << windows << "C:\\PD\\olvix\\x.ini";
        QTest::newRow("Windows, ends with a backslash")
            << "C:\\PD\\" << backslash << windows << "C:\\PD\\olvix\\x.ini";
        QTest::newRow("Windows, ends with a slash")
            << "C:/PD/" << backslash << windows << "C:/PD/olvix\\x.ini";
        // An empty base gets no separator, so the result stays relative instead of pointing at the
        // root.
        QTest::newRow("Windows, empty") << "" << backslash << windows << "olvix\\x.ini";
        QTest::newRow("elsewhere, ends with a slash") << "/tmp/pd/" << QChar(u'/') << "/"
                                                      << "/tmp/pd/olvix/x.ini";
        // The accepted list holds just the slash, so the final backslash does not end the base and
        // a slash is added after it.
        QTest::newRow("elsewhere, a backslash is part of the name")
            << "/tmp/pd\\" << QChar(u'/') << "/"
            << "/tmp/pd\\/olvix/x.ini";
    }

    void joinPathRule()
    {
        QFETCH(QString, base);
        QFETCH(QChar, separator);
        QFETCH(QString, separators);
        QFETCH(QString, joined);
        QCOMPARE(joinPath(base, {QStringLiteral("olvix"), QStringLiteral("x.ini")}, separator,
                          separators),
                 joined);
    }

    // Logging to a path with no file must work without error and must not create the file.
    void absentLogFileStaysAbsent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("swir-calib.log"));
        auto logger = loggerWith(makeLogHandler(path));
        logger->info("nobody reads this");
        // Flushing first makes sure that a record held back in a buffer would have reached the
        // disk before the check.
        logger->flush();
        QVERIFY(!QFile::exists(path));
    }

    void existingLogFileIsEmptiedAndWrittenLineByLine()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("swir-calib.log"));
        {
            // The inner block closes the file, so the old text is on disk before the handler opens
            // the same path.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("previous run\r\nmore of it\r\n");
        }
        auto logger = loggerWith(makeLogHandler(path));
        logger->info("first");
        // Flushed per record: visible before anything else happens.
        const QByteArray afterFirst = readAll(path);
        // The 23 characters in brackets are the stamp, such as 2024-05-17 09:41:07,305: ten for
        // the date, one space, twelve for the time.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\[[-0-9 :,]{23}\]\[    INFO\] first\r\n$)"))
                     .match(QString::fromUtf8(afterFirst))
                     .hasMatch(),
                 afterFirst.constData());
        logger->debug("two\nlines");
        // The line break inside the message is written as \r\n too, not just the one that ends the
        // record.
        QVERIFY(readAll(path).endsWith("[   DEBUG] two\r\nlines\r\n"));
        QVERIFY(!readAll(path).contains("previous run"));
    }

    void linkAtTheLogPathIsNotFollowed_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("dangling") << false;
        // Emptying the log file through the link would empty the file it names.
        QTest::newRow("to another file") << true;
    }

    // With a link at the path the handler must be the discarding sink, whether or not the target
    // exists. Opening a dangling link for writing would create the file it names, hence the check
    // that the target is still absent.
    void linkAtTheLogPathIsNotFollowed()
    {
#ifdef Q_OS_UNIX
        QFETCH(bool, targetExists);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere.txt"));
        const QString path = dir.filePath(QStringLiteral("swir-calib.log"));
        if (targetExists)
            QVERIFY(lumatra_swir::testsupport::writeFile(target, "someone else's data\n"));
        QVERIFY(QFile::link(target, path));
        const auto handler = makeLogHandler(path);
        QVERIFY(std::dynamic_pointer_cast<spdlog::sinks::null_sink_mt>(handler));
        loggerWith(handler)->info("nobody reads this");
        if (targetExists)
            QCOMPARE(readAll(target), QByteArray("someone else's data\n"));
        else
            QVERIFY(!QFile::exists(target));
        // The link itself is neither removed nor replaced by a regular file.
        QVERIFY(QFileInfo(path).isSymLink());
#else
        QSKIP("symbolic links are a POSIX matter here");
#endif
    }

    // A folder can't be opened as a file. The caller still gets a usable sink, not a null pointer
    // or an exception, so logging an error through it does no harm.
    void unopenableLogFileFallsBackToDiscarding()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("swir-calib.log"));
        QVERIFY(QDir().mkpath(path)); // a folder of that name
        const auto handler = makeLogHandler(path);
        QVERIFY(std::dynamic_pointer_cast<spdlog::sinks::null_sink_mt>(handler));
        loggerWith(handler)->error("dropped");
    }

    // A record was dropped when the code page lacked one of its characters:
    // the argument list, a path, lost for good without a word.
    void unrepresentableCharacterIsReplacedAndTheRecordKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("latin1.log"));
        QVERIFY(lumatra_swir::testsupport::writeFile(path, {}));
        // The encoding is given explicitly, so the outcome doesn't depend on the code page of the
        // machine.
        auto logger = loggerWith(std::make_shared<LogFileSink>(
            path, lumatra_swir::core::LogStart::Empty, QStringConverter::Latin1));
        logger->info("price 5 \xe2\x82\xac"); // the euro sign has no Latin-1 byte
        // The literal is split because a hex escape takes in all hex digits that follow: \x9fe
        // would be read as one number. The expected bytes below are split for the same reason.
        logger->info("gr\xc3\xbc\xc3\x9f"
                     "e");
        const QByteArray bytes = readAll(path);
        // The euro sign takes three bytes in UTF-8 but is one character, so a single question mark
        // replaces it.
        QVERIFY2(bytes.contains("] price 5 ?\r\n"), bytes.constData());
        QVERIFY(bytes.endsWith("gr\xfc\xdf"
                               "e\r\n"));
    }

    // Four threads write 500 records each through one logger. A record cut into by another thread
    // would break the pattern, and a lost one would change the line count.
    void linesFromConcurrentThreadsStayWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("threads.log"));
        QVERIFY(lumatra_swir::testsupport::writeFile(path, {}));
        auto logger = loggerWith(std::make_shared<LogFileSink>(path));
        constexpr int threads = 4;
        constexpr int perThread = 500;
        const std::string payload(200, 'x');
        {
            // A jthread joins when destroyed, so the end of this block waits for all the workers
            // and the file is complete before it is read.
            std::vector<std::jthread> workers;
            for (int t = 0; t < threads; ++t) {
                // t is captured by value because the loop goes on changing it while the worker
                // runs; the other locals outlive the block.
                workers.emplace_back([&, t] {
                    for (int i = 0; i < perThread; ++i)
                        logger->info("thread {} record {} {}", t, i, payload);
                });
            }
        }
        const QList<QByteArray> lines = readAll(path).split('\n');
        // The 2000 records each end in a line feed, so the split gives 2001 pieces, the last one
        // empty.
        QCOMPARE(lines.size(), threads * perThread + 1);
        // Splitting at the line feed leaves the carriage return on each line, so the pattern asks
        // for it. One digit is enough for thread numbers 0 to 3.
        const QRegularExpression whole(
            QStringLiteral(R"(^\[[-0-9 :,]{23}\]\[    INFO\] thread \d record \d+ x{200}\r$)"));
        for (int i = 0; i < threads * perThread; ++i)
            QVERIFY2(whole.match(QString::fromLatin1(lines.at(i))).hasMatch(),
                     lines.at(i).constData());
        QVERIFY(lines.last().isEmpty());
    }
};

// Nothing here needs an event loop, so the tests run without an application object.
QTEST_APPLESS_MAIN(TestLogging)
#include "tst_logging.moc"
