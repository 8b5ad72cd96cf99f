// The real program, as built for users, on a virtual X display: Scan and
// Download are clicked with the mouse, message boxes answered with the
// keyboard, against the HTTPS test server and two simulated cameras. What
// counts is what a user gets: the correction files and the log file.
#include "correctionarchive.h"
#include "support/testserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using lumatra_swir::testsupport::TestServer;

namespace {

// The serials cover three cases: withData is a simulated camera with an archive on the server,
// offeredOnly has an archive but no camera, and withoutData is a camera without an archive.
constexpr quint64 withData = 31000017;
constexpr quint64 offeredOnly = 31000018;
constexpr quint64 withoutData = 31000099;
// Milliseconds allowed for each single wait, not for the whole test.
constexpr int waitMs = 30000;

const QString windowTitle = QStringLiteral("olvix.lumatra - Calib");

// xdotool searches window names by regular expression. Escaping makes the dot in "olvix.lumatra"
// match only a dot, and the anchors keep longer titles that contain this one from matching.
QString regexFor(const QString &title)
{
    return QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$');
}

// Polls `condition` while the event loop runs, for at most waitMs.
template<typename Condition> bool waitUntil(Condition condition)
{
    const QDeadlineTimer deadline(waitMs);
    while (!condition()) {
        // The deadline is looked at only after the condition failed, so the condition is tried at
        // least once, and once more after the last wait.
        if (deadline.hasExpired())
            return false;
        // Keeps this process's event loop running, which a plain sleep would block.
        QTest::qWait(50);
    }
    return true;
}

// One log entry: the level without its padding, and the message, with further lines joined by a
// line feed.
struct LogLine
{
    QString level;
    QString message;
};

} // namespace

// The display, server and log file made in initTestCase() serve all tests. The click test runs the
// program in m_program, which cleanup() ends; the configuration test starts a process of its own
// for each row.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void scanAndDownloadWithClicks();
    void refusesInvalidServerConfiguration_data();
    void refusesInvalidServerConfiguration();

private:
    QProcessEnvironment programEnvironment() const;
    // Runs xdotool with `args` and returns its standard output.
    QByteArray xdotool(const QStringList &args, bool mayFail = false);
    // Gives the window's X id as text, the form in which xdotool takes it back as an argument, or
    // nullopt when no visible window has the title.
    std::optional<QString> visibleWindow(const QString &title);
    std::optional<QString> waitForWindow(const QString &title);
    void clickButton(bool top);
    void answerBox(const QString &title);
    QString logText() const;
    bool waitForLog(const QString &text);
    QList<LogLine> logLines() const;

    QString m_xdotool;
    QProcess m_xvfb;
    QString m_display;
    std::unique_ptr<TestServer> m_server;
    QTemporaryDir m_programData;
    // A member, so that cleanup() can still end the program after a failed check has left the test
    // early.
    QProcess m_program;
    // Id of the main window; clickButton() needs it, so it is set before the first click.
    QString m_window;
};

void TestEndToEnd::initTestCase()
{
#ifdef Q_OS_WIN
    // Xvfb and xdotool are Linux programs; under Wine the installed Windows
    // program goes through the same clicks in scripts/windows-installer.
    QSKIP("drives an X11 display with xdotool, which a Windows build has not");
#endif
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    // A missing Xvfb skips the suite, but once Xvfb is there a missing xdotool fails it.
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed (scripts/bootstrap installs it)");
    m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    QVERIFY2(!m_xdotool.isEmpty(), "xdotool is not installed (scripts/bootstrap installs it)");
    // Also fails when the variable is unset, as no file exists under an empty name.
    QVERIFY(QFile::exists(qEnvironmentVariable("LUMATRA_PROGRAM")));

    // Xvfb picks a free display and names it on the given descriptor. Without
    // -noreset it resets whenever its last client leaves, and a program
    // started in that moment cannot connect (seen between two rows).
    m_xvfb.start(xvfb,
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QVERIFY(m_xvfb.waitForStarted());
    // Waits for a whole line, so that a display number is not read half written.
    QTRY_VERIFY_WITH_TIMEOUT(m_xvfb.canReadLine(), waitMs);
    // A reported "5" becomes the display name ":5".
    m_display = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readLine().trimmed());

    m_server = std::make_unique<TestServer>();
    // withoutData gets no archive, which is what makes its download fail later.
    for (const quint64 serial : {withData, offeredOnly})
        correctionarchive::write(m_server->root(), serial);

    QVERIFY(m_programData.isValid());
    QVERIFY(QDir().mkpath(m_programData.filePath(QStringLiteral("olvix"))));
    // An existing log file is what switches the program's log on.
    QFile log(m_programData.filePath(QStringLiteral("olvix/swir-calib.log")));
    // Opening for writing creates the file; it stays empty and is closed when `log` goes out of
    // scope.
    QVERIFY(log.open(QIODevice::WriteOnly));
}

void TestEndToEnd::cleanup()
{
    // Asks the program to end first and kills it only after ten seconds. The last wait lets a
    // killed process finish before the next test starts.
    if (m_program.state() != QProcess::NotRunning) {
        m_program.terminate();
        if (!m_program.waitForFinished(10000))
            m_program.kill();
        m_program.waitForFinished();
    }
}

void TestEndToEnd::cleanupTestCase()
{
    // Xvfb was never started if initTestCase() skipped, hence the check.
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        m_xvfb.waitForFinished();
    }
}

QByteArray TestEndToEnd::xdotool(const QStringList &args, bool mayFail)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(env);
    process.start(m_xdotool, args);
    // Blocks until xdotool is done, so consecutive calls reach the display in order. A hang ends
    // the whole test run, since no later step could work.
    if (!process.waitForFinished(waitMs))
        qFatal("xdotool hangs: %s", qPrintable(args.join(QLatin1Char(' '))));
    // A failure gives a warning only, and `mayFail` silences just that. The output is returned
    // either way, so callers judge by it or by what happens on the display.
    if (!mayFail && (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0))
        qWarning("xdotool %s: %s", qPrintable(args.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

std::optional<QString> TestEndToEnd::visibleWindow(const QString &title)
{
    // xdotool exits with an error when nothing matches, which is an ordinary answer here.
    const QByteArray out = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"), regexFor(title)},
                                   true);
    // Splitting empty output still gives one empty element, so first() is valid and means "no
    // window". With several matches the first id is taken.
    const QList<QByteArray> ids = out.trimmed().split('\n');
    if (ids.first().isEmpty())
        return std::nullopt;
    return QString::fromLatin1(ids.first());
}

std::optional<QString> TestEndToEnd::waitForWindow(const QString &title)
{
    std::optional<QString> id;
    // The assignment keeps the id from the latest try; after a timeout it is nullopt.
    waitUntil([&] { return (id = visibleWindow(title)).has_value(); });
    return id;
}

void TestEndToEnd::clickButton(bool top)
{
    // Scan stands at the window's top edge, Download at its bottom edge.
    const QByteArray geometry =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), m_window});
    const QRegularExpressionMatch width =
        QRegularExpression(QStringLiteral("WIDTH=(\\d+)")).match(QString::fromLatin1(geometry));
    const QRegularExpressionMatch height =
        QRegularExpression(QStringLiteral("HEIGHT=(\\d+)")).match(QString::fromLatin1(geometry));
    QVERIFY(width.hasMatch() && height.hasMatch());
    // Coordinates are relative to the window. At 400 by 300 the click lands at x 200, and at y 20
    // for the top button or 280 for the bottom one.
    const int x = width.captured(1).toInt() / 2;
    const int y = top ? 20 : height.captured(1).toInt() - 20;
    // No --sync: it would wait for a motion that never comes when the pointer
    // already stands there. The server handles the motion before the click.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), m_window, QString::number(x),
             QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
}

void TestEndToEnd::answerBox(const QString &title)
{
    const std::optional<QString> box = waitForWindow(title);
    QVERIFY2(box, qPrintable(QStringLiteral("no box \"%1\"").arg(title)));
    // Return answers the box's default button, once the box has the focus.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The whole lambda runs again on every try, so a Return sent before the box had the
            // focus is simply repeated. Focusing may fail because the box can close between two
            // tries.
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *box}, true);
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            // Gives the program time to close the box before its title is looked up again.
            QTest::qWait(100);
            return !visibleWindow(title).has_value();
        }(),
        waitMs);
}

QString TestEndToEnd::logText() const
{
    // Opened without text translation, so CR LF stays visible to logLines() and to the line-end
    // checks. A file that cannot be opened reads as empty, and waitForLog() then just tries again.
    QFile file(m_programData.filePath(QStringLiteral("olvix/swir-calib.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool TestEndToEnd::waitForLog(const QString &text)
{
    // Searches the whole file, so text logged before the call counts too.
    return waitUntil([&] { return logText().contains(text); });
}

QList<LogLine> TestEndToEnd::logLines() const
{
    // A line that ends in "[   INFO] scan ..." gives the level "INFO" and the message "scan ...".
    // The blanks before the level are padding and are not captured.
    static const QRegularExpression layout(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}\\]"
                       "\\[ *(DEBUG|INFO|WARNING|ERROR)\\] (.*)$"));
    QList<LogLine> lines;
    const QString text = logText();
    for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = layout.match(line);
        // A part without the time and level prefix belongs to the entry before it; ahead of the
        // first entry there is none, and it is dropped.
        if (match.hasMatch())
            lines.append({match.captured(1), match.captured(2)});
        else if (!lines.isEmpty()) // a message that goes on over further lines
            lines.last().message += QLatin1Char('\n') + line;
    }
    return lines;
}

QProcessEnvironment TestEndToEnd::programEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // Replaces a platform set outside, such as offscreen, with which no window would appear on the
    // X display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ProgramData"), m_programData.path());
    // OpenSSL takes its trusted authorities from this file, so the program accepts the test
    // server's certificate.
    env.insert(QStringLiteral("SSL_CERT_FILE"), lumatra_swir::testsupport::caCertificatePath());
    env.insert(QStringLiteral("LUMATRA_SERVER_URL"), m_server->baseUrl());
    env.insert(QStringLiteral("LUMATRA_SHARE_CODE"), m_server->shareCode());
    // Gives "31000017, 31000099". offeredOnly is left out, so its archive on the server must stay
    // unused.
    env.insert(QStringLiteral("OLVIX_SIM_CAMERAS"),
               QStringLiteral("%1, %2").arg(withData).arg(withoutData));
    return env;
}

void TestEndToEnd::scanAndDownloadWithClicks()
{
    m_program.setProcessEnvironment(programEnvironment());
    m_program.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString program = qEnvironmentVariable("LUMATRA_PROGRAM");
    // The argument is checked again below, in the first log line of the story.
    m_program.start(program, {QStringLiteral("-v")});
    QVERIFY(m_program.waitForStarted());

    const std::optional<QString> window = waitForWindow(windowTitle);
    QVERIFY2(window, "the main window did not appear");
    m_window = *window;

    clickButton(true);
    QVERIFY(waitForLog(QStringLiteral("CONNECTED: ")));
    answerBox(QStringLiteral("No Correction Data Available"));

    clickButton(false);
    // The next click has its new meaning only once the download is over, so the result is awaited
    // first.
    QVERIFY(waitForLog(QStringLiteral("Failed to Download: ")));

    // The button now shows the note on offline PCs.
    clickButton(false);
    answerBox(QStringLiteral("Info: How to transfer correction data to another PC"));
    QCOMPARE(m_program.state(), QProcess::Running);

    const QString folder = m_programData.filePath(QStringLiteral("olvix/genicam/correction_data"));
    for (const QString &name : correctionarchive::entryNames(withData)) {
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        // The expected bytes are computed afresh; a file holding the other entry's data would
        // differ in its name part.
        QCOMPARE(file.readAll(), correctionarchive::content(withData, name));
    }
    // Comparing the full listing also catches extra files, such as those of offeredOnly. Sorting
    // suits entryNames(), where "_b12" already comes before "_w12".
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, correctionarchive::entryNames(withData));

    // The log tells the story in order; lines of other modules may stand
    // between these.
    const QString a = QString::number(withData);
    const QString c = QString::number(withoutData);
    // Becomes ['31000017_b12', '31000017_w12'], the list as the log prints it.
    const QString names = QStringLiteral("['%1_b12', '%1_w12']").arg(a);
    // Level and whole message of each expected line. The source line number after worker.cpp is
    // left open, so edits there do not break the test.
    const QList<std::pair<QString, QRegularExpression>> story = {
        {"INFO",
         QRegularExpression("^" + QRegularExpression::escape("['" + program + "', '-v']") + "$")},
        {"DEBUG", QRegularExpression("^scan_button clicked!: False -> 0$")},
        {"INFO", QRegularExpression("^scan \\.\\.\\.$")},
        {"INFO", QRegularExpression("^Successfully Received Server Response$")},
        {"INFO", QRegularExpression("^CONNECTED: \\[" + a + ", " + c + "\\]$")},
        {"INFO", QRegularExpression("^Start Downloading$")},
        {"INFO", QRegularExpression("^download \\.\\.\\.: \\[" + a + ", " + c + "\\]$")},
        {"WARNING", QRegularExpression("^Download <" + c + "> failed! \\(worker\\.cpp:\\d+\\)$")},
        {"INFO",
         QRegularExpression("^download succeeds: " +
                            QRegularExpression::escape("{" + a + ": " + names + "}") + "$")},
        {"INFO",
         QRegularExpression(
             "^show results: " + QRegularExpression::escape("{" + a + ": " + names + "}") + "$")},
        {"INFO", QRegularExpression("^Failed to Download: \\[" + c + "\\]$")},
    };
    const QList<LogLine> lines = logLines();
    QVERIFY(!lines.isEmpty());
    // Index of the first story line not yet found. It moves on by at most one per log line, so
    // other lines may stand between, but the order must hold. If CONNECTED came only before the
    // server response, `next` would stop at 4.
    qsizetype next = 0;
    for (const LogLine &line : lines) {
        if (next < story.size() && line.level == story.at(next).first &&
            story.at(next).second.match(line.message).hasMatch())
            ++next;
    }
    // The reported number counts from zero.
    QVERIFY2(next == story.size(),
             qPrintable(QStringLiteral("log line %1 of the story missing (%2) in:\n%3")
                            .arg(next)
                            .arg(next < story.size() ? story.at(next).second.pattern() : QString())
                            .arg(logText())));
    // Written by the worker while the window shows the results, so its place
    // among the lines above is not fixed.
    QCOMPARE(std::count_if(lines.cbegin(), lines.cend(),
                           [&](const LogLine &line) {
                               // Found exactly once, and compared as plain text, so the brackets
                               // need no escaping.
                               return line.level == QLatin1String("INFO") &&
                                      line.message == "download failed for: [" + c + "]";
                           }),
             1);
    // Every line ends with CR LF.
    QVERIFY(logText().endsWith(QStringLiteral("\r\n")));
    // A line feed without a carriage return would raise only the second count.
    QCOMPARE(logText().count(QStringLiteral("\r\n")), logText().count(QLatin1Char('\n')));
}

// Each row spoils one variable. Both the value and the message must then turn up in the program's
// standard error.
void TestEndToEnd::refusesInvalidServerConfiguration_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("address with a path") << "LUMATRA_SERVER_URL"
                                         << "https://127.0.0.1:1/share"
                                         << "Invalid correction-data server address";
    QTest::newRow("short share code") << "LUMATRA_SHARE_CODE"
                                      << "Lum4"
                                      << "Invalid share code";
}

void TestEndToEnd::refusesInvalidServerConfiguration()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, message);

    // Starts from the working settings, so the row's value is the only thing wrong.
    QProcessEnvironment env = programEnvironment();
    env.insert(variable, value);
    // The server is shared with the click test, whose requests would otherwise fail the last
    // check.
    m_server->clearRequests();
    // Local to the row: if a check returns early, the QProcess destructor kills the program.
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(qEnvironmentVariable("LUMATRA_PROGRAM"));
    QVERIFY(program.waitForStarted());

    // The box comes instead of the window, and its answer ends the program.
    answerBox(QStringLiteral("Invalid server configuration"));
    // A failed check inside answerBox() returns from that function only, so the failure has to be
    // asked for here. The short wait lets a program that is just ending report its exit code and
    // errors.
    if (QTest::currentTestFailed()) {
        program.waitForFinished(1000);
        qWarning("program state %d, exit status %d, code %d, standard error:\n%s",
                 int(program.state()), int(program.exitStatus()), program.exitCode(),
                 program.readAllStandardError().constData());
        return;
    }
    QVERIFY(visibleWindow(windowTitle) == std::nullopt);
    // waitForFinished() returns false for a process that has already ended, so the state is tested
    // first.
    QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(waitMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    // Readable here because this process keeps its own channels, while the click test forwards
    // them.
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(errors.contains(message) && errors.contains(value), qPrintable(errors));
    // The program must refuse the settings before it contacts the server.
    QVERIFY(m_server->requests().isEmpty());
}

// The test itself opens no window, so it needs an event loop but no display of its own.
QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
