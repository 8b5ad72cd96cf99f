// Starts the real program with a prepared data directory and reads what it
// leaves in its log file.
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::writeFile;

namespace {

QString programPath()
{
    return qEnvironmentVariable("LUMATRA_PROGRAM");
}

// The log file is written in the system code page, by this rule.
bool representableInTheLogFile(const QString &text)
{
    QStringEncoder encoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    return !encoder.hasError() && QString(decoder.decode(bytes)) == text;
}

// How the log renders one argument.
QString quotedAsLogged(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString logText(const QString &path)
{
    QStringDecoder decoder(QStringConverter::System);
    return decoder.decode(contentOf(path));
}

// The program under test, killed when the test is done with it.
class Program
{
public:
    Program(const QString &dataDirectory, const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ProgramData"), dataDirectory);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.start(programPath(), args);
    }
    ~Program()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFile::exists(programPath()), qPrintable(programPath())); }

    void logFileHoldsTheArgumentList_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("debug");
        QTest::newRow("no switch") << QStringList{} << false;
        QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << true;
        QTest::newRow("v") << QStringList{QStringLiteral("v")} << true;
        QTest::newRow("-v as second argument")
            << QStringList{QStringLiteral("x"), QStringLiteral("-v")} << false;
        // No ANSI code page holds all of these.
        QTest::newRow("Greek, euro sign, CJK")
            << QStringList{QStringLiteral("Ω"), QStringLiteral("€日本")} << false;
    }
    void logFileHoldsTheArgumentList()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, debug);
        QTemporaryDir data;
        QVERIFY(QDir(data.path()).mkdir(QStringLiteral("olvix")));
        const QString log = data.filePath(QStringLiteral("olvix/swir-calib.log"));
        QVERIFY(writeFile(log, "left from the previous run\r\n"));

        Program program(data.path(), args);
        // The program sees its path as QProcess passed it, with the system's
        // separators.
        QStringList quoted;
        for (const QString &arg : QStringList{QDir::toNativeSeparators(programPath())} + args)
            quoted.append(quotedAsLogged(arg));
        const QRegularExpression first(
            QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\]\[    INFO\] )") +
            QRegularExpression::escape(QLatin1Char('[') + quoted.join(QStringLiteral(", ")) +
                                       QLatin1Char(']')) +
            QStringLiteral("\r\n"));
        if (!representableInTheLogFile(quoted.join(QString()))) {
            // The arguments reached the program whole, but this system's
            // code page lacks some of their characters: the record is
            // written all the same, those characters as the code page's
            // substitute. It was dropped, and nobody learnt of it.
            QTRY_VERIFY2_WITH_TIMEOUT(logText(log).contains(QStringLiteral("][    INFO] ['")),
                                      qPrintable(logText(log)), 10000);
            QVERIFY(!program.process().readAllStandardError().contains("log record dropped"));
            return;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(first.match(logText(log)).hasMatch(), qPrintable(logText(log)),
                                  10000);
        if (debug) {
            QTRY_VERIFY_WITH_TIMEOUT(contentOf(log).contains("][   DEBUG] "), 10000);
        } else {
            QTest::qWait(500);
            QVERIFY(!contentOf(log).contains("DEBUG"));
        }
        QVERIFY(!contentOf(log).contains("previous run"));
        QVERIFY(!contentOf(log).contains("no program path"));
    }

    void absentLogFileIsNotCreated()
    {
        QTemporaryDir data;
        QVERIFY(QDir(data.path()).mkdir(QStringLiteral("olvix")));
        Program program(data.path(), {QStringLiteral("-v")});
        QVERIFY(program.process().waitForStarted());
        QTest::qWait(1000);
        QCOMPARE(program.process().state(), QProcess::Running);
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("olvix/swir-calib.log"))));
        QCOMPARE(QDir(data.filePath(QStringLiteral("olvix")))
                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }

    // The window comes up without the libraries only a download needs: they
    // are loaded at their first use, so their start-up cost is never paid
    // before the first paint.
    void windowWithoutTransferAndArchiveLibraries()
    {
#ifndef Q_OS_LINUX
        QSKIP("reads the process's mappings from /proc");
#else
        QTemporaryDir data;
        QVERIFY(QDir(data.path()).mkdir(QStringLiteral("olvix")));
        const QString log = data.filePath(QStringLiteral("olvix/swir-calib.log"));
        QVERIFY(writeFile(log, ""));
        Program program(data.path(), {QStringLiteral("-v")});
        QVERIFY(program.process().waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(logText(log).contains(QStringLiteral("MainWindow created")),
                                 10000);
        const QByteArray maps =
            contentOf(QStringLiteral("/proc/%1/maps").arg(program.process().processId()));
        QVERIFY(maps.contains("libQt6Widgets"));
        QVERIFY2(!maps.contains("libarchive"), "libarchive is loaded at start");
        QVERIFY2(!maps.contains("libcurl"), "libcurl is loaded at start");
#endif
    }

    void unopenableLogFileDoesNotStopTheProgram()
    {
        QTemporaryDir data;
        QVERIFY(QDir(data.path()).mkpath(QStringLiteral("olvix/swir-calib.log")));
        Program program(data.path(), {});
        QVERIFY(program.process().waitForStarted());
        QByteArray diagnostics;
        QTRY_VERIFY_WITH_TIMEOUT(
            (diagnostics += program.process().readAllStandardError()).contains("logging disabled"),
            10000);
        QTest::qWait(500);
        QCOMPARE(program.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
