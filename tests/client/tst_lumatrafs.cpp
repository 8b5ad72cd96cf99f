// lumatra-fs end to end: the real executable against the test server.

#include "clienttesting.h"
#include "support/processoutcome.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace clienttesting;
using namespace std::chrono_literals;
using testsupport::TestServer;

namespace {

using Outcome = lumatra_swir::testsupport::ProcessOutcome;

// Alice's password on the test server and the default content of LUMATRA_FS_PASSWORD. finish()
// searches both output streams for it, so it must stay a text that no legitimate message, path or
// file name contains.
const QString secret = QStringLiteral("s3cret pw");
// Characters that neither the ANSI nor the OEM code page of a western
// Windows holds all of.
const QString foreign = QStringLiteral("Prüfung ß€ Ω 日本");

} // namespace

// Runs the built lumatra-fs as a child process against one shared test server and judges it from
// outside: by exit status, standard output and error, the files on both sides and the server's
// request log. Most tests call run(); one that must act while the program is still working calls
// start() and finish() itself. The expected statuses are 0 for success, 1 for an operation that
// failed or stayed incomplete and 2 for a wrong command line. init() resets server and folders
// before each test and data row, so no test may rely on what another one left behind.
class TestLumatraFs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void helpDocumentsEveryCommand();
    void usageErrors_data();
    void usageErrors();
    void commandsEndToEnd();
    void uploadOverride();
    void downloadContinue();
    void failedUploadLetsItsBatchFinish();
    void notRegularFiles();
    void leftOutFiles_data();
    void leftOutFiles();
    void fileChangedDuringAFolderUpload();
    void concurrencyWithinTheOpenFileLimit_data();
    void concurrencyWithinTheOpenFileLimit();
    void hostFromTheCommandLine();
    void refusedLogIn();
    void nonAsciiTextOnPipesIsUtf8();
    void passwordFromThePrompt_data();
    void passwordFromThePrompt();
    void interruptedPromptRestoresTheEcho();

private:
    // `launcher`, when given, runs lumatra-fs: its program and arguments,
    // then lumatra-fs and `arguments`.
    Outcome run(const QStringList &arguments, const QByteArray &input = {},
                bool passwordFromEnvironment = true, bool hostFromEnvironment = true,
                const QStringList &launcher = {});
    // Launches the program and returns at once, without waiting for it to start. The two flags
    // decide whether host and password reach it through the environment; turning one off makes the
    // program look elsewhere, such as on the command line or at the prompt.
    void start(QProcess &process, const QStringList &arguments, bool passwordFromEnvironment = true,
               bool hostFromEnvironment = true, const QStringList &launcher = {});
    static Outcome finish(QProcess &process);
    QString local(const QString &relative) const { return m_local->filePath(relative); }
    // Path on disk of a file the server holds. Tests use it to plant and inspect remote files
    // directly, without going through the server's HTTP interface or the program under test.
    QString remote(const QString &relative) const
    {
        return m_server->root() + QLatin1Char('/') + relative;
    }

    // Created once for the whole run. Its overrides, request log, authentication settings and
    // files outlive a test, which is why init() resets all four.
    std::unique_ptr<TestServer> m_server;
    // Replaced before each test; destroying the old QTemporaryDir removes its folder with whatever
    // the program downloaded into it.
    std::unique_ptr<QTemporaryDir> m_local;
};

void TestLumatraFs::start(QProcess &process, const QStringList &arguments,
                          bool passwordFromEnvironment, bool hostFromEnvironment,
                          const QStringList &launcher)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Under Wine the prefix's Root store holds the test authority instead
    // (see trustTestCertificateAuthority).
    if (testsupport::runningUnderWine())
        environment.remove(QStringLiteral("SSL_CERT_FILE"));
    else
        environment.insert(QStringLiteral("SSL_CERT_FILE"), testsupport::caCertificatePath());
    // Both variables are taken out of the inherited environment first. Otherwise a value set in
    // the shell that runs the tests would fill in for one left out on purpose, and the "no host"
    // row, for example, would find a host after all.
    environment.remove(QStringLiteral("LUMATRA_FS_HOST"));
    environment.remove(QStringLiteral("LUMATRA_FS_PASSWORD"));
    if (hostFromEnvironment)
        environment.insert(QStringLiteral("LUMATRA_FS_HOST"), m_server->baseUrl());
    if (passwordFromEnvironment)
        environment.insert(QStringLiteral("LUMATRA_FS_PASSWORD"), secret);

    process.setProcessEnvironment(environment);
    // The launcher's first entry is the program and the others are its leading arguments.
    // {"/bin/sh", "-c", script} thus becomes /bin/sh -c script, followed by the path of lumatra-fs
    // and its own arguments.
    if (launcher.isEmpty())
        process.start(QStringLiteral(LUMATRA_FS_EXECUTABLE), arguments);
    else
        process.start(launcher.first(), launcher.mid(1) +
                                            QStringList{QStringLiteral(LUMATRA_FS_EXECUTABLE)} +
                                            arguments);
}

Outcome TestLumatraFs::finish(QProcess &process)
{
    // Gives the program up to 60 seconds to end and collects its exit status and output. On a leak
    // the status is overwritten with -2, which no test expects, so the check works in each test
    // that compares the exit code without a line of its own there.
    Outcome outcome = lumatra_swir::testsupport::finishedProcess(process, 60s);
    // Neither the password nor a token (a JWT starts with "eyJ") is ever shown.
    if (outcome.out.contains(secret) || outcome.err.contains(secret) ||
        outcome.out.contains(QStringLiteral("eyJ")) || outcome.err.contains(QStringLiteral("eyJ")))
        outcome.exitCode = -2;
    return outcome;
}

Outcome TestLumatraFs::run(const QStringList &arguments, const QByteArray &input,
                           bool passwordFromEnvironment, bool hostFromEnvironment,
                           const QStringList &launcher)
{
    QProcess process;
    start(process, arguments, passwordFromEnvironment, hostFromEnvironment, launcher);
    // If the program does not start within 10 seconds, the caller gets a default Outcome and
    // nothing is written.
    if (!process.waitForStarted(10000))
        return {};
    process.write(input);
    // Qt closes the channel after the pending input has been written, so the program reads all of
    // `input` and then end of file. A prompt that appears unexpectedly then meets the end of its
    // input instead of waiting for the time-out.
    process.closeWriteChannel();
    return finish(process);
}

void TestLumatraFs::initTestCase()
{
    m_server = std::make_unique<TestServer>();
}

// Brings the shared server back to a known state. Null lifts the creation barrier and "open"
// releases the patch gate, both of which single tests change and do not restore themselves. Those
// tests pass just the one key and still log in as alice, so they depend on the users set here
// staying in place.
void TestLumatraFs::init()
{
    m_server->clearOverrides();
    m_server->clearRequests();
    configureAuth(
        *m_server,
        QJsonObject{
            {"users",
             QJsonArray{QJsonObject{{"username", QStringLiteral("alice")}, {"password", secret}},
                        QJsonObject{{"username", QStringLiteral("bob")}, {"password", foreign}}}},
            {"creation_barrier", QJsonValue()},
            {"patch_gate", "open"}});
    // Left-over remote files would change results: an a.txt from an earlier test would turn a
    // plain upload of that name into a 409 Conflict.
    clearFolder(m_server->root());
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
}

void TestLumatraFs::helpDocumentsEveryCommand()
{
    const Outcome help = run({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    // Each text is searched for as one unbroken piece, so a line break in the help that falls
    // inside one of them fails the test, even if the wording is unchanged.
    for (const char *text :
         {"upload LOCAL REMOTE [--override] [--concurrent N]",
          "download REMOTE LOCAL_DIR [--continue]", "--continue goes on with a partial file",
          "delete REMOTE", "exists REMOTE", "--host", "--user", "--insecure", "--cert",
          "LUMATRA_FS_HOST", "LUMATRA_FS_PASSWORD", "Exit status"})
        QVERIFY2(help.out.contains(QLatin1String(text)), text);
    // Asking for help must not contact the server, although host and password are both set here.
    QCOMPARE(m_server->requests().size(), 0);
}

// Each row is a command line to be rejected before any request is sent. `withHost` false leaves
// out LUMATRA_FS_HOST; `prompted` true moves the password from the environment to standard input.
void TestLumatraFs::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withHost");
    QTest::addColumn<bool>("prompted"); // the password is not in the environment
    QTest::newRow("no command") << QStringList{} << true << false;
    QTest::newRow("unknown command") << QStringList{"copy", "a", "b"} << true << false;
    QTest::newRow("unknown option") << QStringList{"--bogus", "exists", "a"} << true << false;
    QTest::newRow("upload with one argument") << QStringList{"upload", "a"} << true << false;
    QTest::newRow("download with three") << QStringList{"download", "a", "b", "c"} << true << false;
    QTest::newRow("--override with delete")
        << QStringList{"delete", "a", "--override"} << true << false;
    QTest::newRow("--continue with upload")
        << QStringList{"upload", "a", "b", "--continue"} << true << false;
    QTest::newRow("--continue with exists")
        << QStringList{"exists", "a", "--continue"} << true << false;
    QTest::newRow("--concurrent not a number")
        << QStringList{"upload", "a", "b", "--concurrent", "many"} << true << false;
    QTest::newRow("--concurrent negative")
        << QStringList{"upload", "a", "b", "--concurrent=-1"} << true << false;
    QTest::newRow("no host") << QStringList{"exists", "a"} << false << false;
    QTest::newRow("unreadable --cert")
        << QStringList{"--cert", "/nonexistent/ca.pem", "exists", "a"} << true << false;
    // Told before anyone types a password in vain.
    QTest::newRow("unreadable --cert, before the prompt")
        << QStringList{"--cert", "/nonexistent/ca.pem", "exists", "a"} << true << true;
    // The program's own executable serves as a file that exists and can be read but holds no
    // certificates, which separates this case from the path above that does not exist.
    QTest::newRow("--cert without certificates, before the prompt")
        << QStringList{"--cert", LUMATRA_FS_EXECUTABLE, "exists", "a"} << true << true;
}

void TestLumatraFs::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withHost);
    QFETCH(bool, prompted);
    // In the prompted rows a valid password waits on standard input, so the program could go on if
    // it asked for it. That it does not ask shows in the check below: the prompt goes to standard
    // error, so an error text beginning with "lumatra-fs: " means "Password: " was not printed
    // first.
    const Outcome outcome =
        run(arguments, prompted ? secret.toUtf8() + "\n" : QByteArray(), !prompted, withHost);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.startsWith(QStringLiteral("lumatra-fs: ")), qPrintable(outcome.err));
    QCOMPARE(outcome.out, QString());
    QCOMPARE(m_server->requests().size(), 0);
}

// Goes through the commands in one continuous story, so the order of the steps matters: the
// uploaded docs/report.pdf is what exists, download and delete work on, and the steps after the
// deletion need it gone.
void TestLumatraFs::commandsEndToEnd()
{
    QVERIFY(writeFile(local("report.pdf"), "pdf bytes"));
    QVERIFY(writeFile(local("tree/a.txt"), "a"));
    QVERIFY(writeFile(local("tree/sub/b.txt"), "b"));
    const QStringList user{QStringLiteral("--user"), QStringLiteral("alice")};

    // A remote path ending in a slash names a folder and the local file name is added to it, so
    // "/docs/" yields docs/report.pdf.
    Outcome outcome = run(user + QStringList{"upload", local("report.pdf"), "/docs/"});
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out, QStringLiteral("File upload completed\n"));
    QCOMPARE(contentOf(remote("docs/report.pdf")), QByteArray("pdf bytes"));

    // With one upload at a time the files finish in a fixed order, which lets the whole output be
    // compared. Each file gives three lines: local path, remote path without the leading slash,
    // and the result. The empty last entry comes from splitting after the final newline.
    outcome = run(user + QStringList{"upload", local("tree"), "/backup/", "--concurrent", "1"});
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out.split(QLatin1Char('\n')),
             (QStringList{local("tree") + "/a.txt", "backup/a.txt", "File upload completed",
                          local("tree") + "/sub/b.txt", "backup/sub/b.txt", "File upload completed",
                          ""}));
    QCOMPARE(contentOf(remote("backup/sub/b.txt")), QByteArray("b"));

    outcome = run(user + QStringList{"exists", "docs/report.pdf"});
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out, QString());

    outcome = run(user + QStringList{"download", "docs/report.pdf", local("down")});
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out, local("down") + "/report.pdf\n");
    QCOMPARE(contentOf(local("down/report.pdf")), QByteArray("pdf bytes"));

    // A remote folder arrives as one archive named after it, here backup.zip.
    outcome = run(user + QStringList{"download", "backup", local("down")});
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out, local("down") + "/backup.zip\n");

    outcome = run(user + QStringList{"delete", "docs/report.pdf"});
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY(!QFileInfo::exists(remote("docs/report.pdf")));

    // For exists, a missing file is an answer and not an error: the status is 1 and the text goes
    // to standard output. The delete that follows reports the same 404 on standard error with the
    // program's prefix.
    outcome = run(user + QStringList{"exists", "docs/report.pdf"});
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.out,
             "404 Not Found for " + m_server->baseUrl() + "/api/resources/docs/report.pdf\n");

    outcome = run(user + QStringList{"delete", "docs/report.pdf"});
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.startsWith(QStringLiteral("lumatra-fs: 404 Not Found for ")),
             qPrintable(outcome.err));

    outcome = run(user + QStringList{"download", "docs/report.pdf", local("down")});
    QCOMPARE(outcome.exitCode, 1);
    // down/report.pdf is still there from the download above, so its presence would prove nothing.
    // The check looks for a second, numbered copy instead.
    QVERIFY(!QFileInfo::exists(local("down/report_1.pdf")));

    outcome = run(user + QStringList{"upload", local("missing"), "x"});
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.err, QStringLiteral("lumatra-fs: Local path does not exist\n"));
}

// Cuts a download short, then lets --continue complete it. Comparing the final content alone would
// also pass if the file were fetched again from the start, so the request log must show that just
// the missing part was asked for.
void TestLumatraFs::downloadContinue()
{
    const QByteArray content = testsupport::patterned(300 * 1024 + 11);
    QVERIFY(writeFile(remote("docs/big.bin"), content));
    QVERIFY(testsupport::publishedEarlier(remote("docs/big.bin")));
    const QStringList download{"--user", "alice", "download", "docs/big.bin", local("down")};
    testsupport::ServerOverride cut;
    cut.pathPrefix = QStringLiteral("/api/raw/");
    // The file has 300 * 1024 + 11 = 307211 bytes, and nine tenths in integer arithmetic is
    // 276489, so the connection closes well before the end.
    cut.closeAfterBytes = content.size() * 9 / 10;
    m_server->addOverride(cut);
    Outcome outcome = run(download);
    QCOMPARE(outcome.exitCode, 1);
    // The size is measured, not taken from the cut, because the program may have saved fewer bytes
    // than the server sent. The second run must resume at exactly this offset.
    const qint64 kept = QFileInfo(local("down/big.bin")).size();
    QVERIFY(kept > 0);
    // Forgets the first run's requests, so the search below sees those of the second run alone.
    m_server->clearRequests();

    outcome = run(download + QStringList{"--continue"});
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out, local("down") + "/big.bin\n");
    QCOMPARE(contentOf(local("down/big.bin")), content);
    // The file beside the download that ends in .lumatra-resume must be gone once the download is
    // complete.
    QVERIFY(!QFileInfo::exists(local("down/big.bin.lumatra-resume")));
    bool askedForTheRest = false;
    // An open-ended range starting at `kept` asks for everything from the first missing byte on:
    // with 1000 bytes on disk it would read "bytes=1000-".
    for (const testsupport::LoggedRequest &request : m_server->requests())
        askedForTheRest |= request.path == "/api/raw/docs/big.bin" &&
                           request.header("Range") == "bytes=" + QByteArray::number(kept) + "-";
    QVERIFY(askedForTheRest);
}

// Runs the same upload twice against an existing remote file. Without --override it must fail and
// leave the old content alone; with it the content is replaced.
void TestLumatraFs::uploadOverride()
{
    QVERIFY(writeFile(local("a.txt"), "new"));
    QVERIFY(writeFile(remote("a.txt"), "old"));
    const QStringList upload{"--user", "alice", "upload", local("a.txt"), "a.txt"};
    Outcome outcome = run(upload);
    QCOMPARE(outcome.exitCode, 1);
    // The server's answer, then how to get past it.
    QCOMPARE(outcome.err, QStringLiteral("lumatra-fs: Init upload failed: 409 Conflict\n"
                                         "lumatra-fs: the remote file a.txt exists already (an "
                                         "earlier upload may have been cut off); --override "
                                         "replaces it\n"));
    QCOMPARE(contentOf(remote("a.txt")), QByteArray("old"));
    outcome = run(upload + QStringList{"--override"});
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(contentOf(remote("a.txt")), QByteArray("new"));
}

void TestLumatraFs::failedUploadLetsItsBatchFinish()
{
    // With --override the server empties a file at its creation and deletes
    // it when its upload is abandoned: an upload cut off when the process
    // ends would lose the old content.
    for (const char *name : {"good1.txt", "good2.txt"}) {
        QVERIFY(writeFile(remote(QStringLiteral("up/") + name), "old"));
        QVERIFY(writeFile(local(QStringLiteral("dir/") + name), QByteArray("new ") + name));
    }
    QVERIFY(writeFile(local("dir/bad.txt"), "bad"));
    // All three creations reach the server together; the bad one fails at
    // once, the good ones are answered a second later.
    configureAuth(*m_server,
                  QJsonObject{{"creation_barrier", QJsonObject{{"count", 3}, {"timeout", 5}}}});
    testsupport::ServerOverride refused;
    refused.pathPrefix = QStringLiteral("/api/tus/up/bad.txt");
    refused.method = "POST";
    refused.status = 500;
    m_server->addOverride(refused);
    testsupport::ServerOverride slow;
    slow.pathPrefix = QStringLiteral("/api/tus/up/good");
    slow.method = "POST";
    slow.delaySeconds = 1;
    // The prefix ends in "good" and so covers both good1.txt and good2.txt; two uses give each of
    // them its delay.
    slow.times = 2;
    m_server->addOverride(slow);

    const Outcome outcome =
        run({"--user", "alice", "upload", local("dir"), "up", "--override", "--concurrent", "3"});
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.err,
             QStringLiteral("lumatra-fs: Init upload failed: 500 Internal Server Error\n"));
    // The failure shows in the exit status and on standard error, yet both uploads that were under
    // way must still report completion and replace the old content.
    QCOMPARE(outcome.out.count(QStringLiteral("File upload completed")), 2);
    QCOMPARE(contentOf(remote("up/good1.txt")), QByteArray("new good1.txt"));
    QCOMPARE(contentOf(remote("up/good2.txt")), QByteArray("new good2.txt"));
}

void TestLumatraFs::notRegularFiles()
{
#ifdef Q_OS_UNIX
    QVERIFY(writeFile(local("dir/a.txt"), "a"));
    // Nothing ever opens this FIFO for writing, so a program that opened it to read would block.
    // It has to be recognised by its type beforehand.
    QCOMPARE(::mkfifo(QFile::encodeName(local("dir/pipe")).constData(), 0600), 0);
    const QStringList user{QStringLiteral("--user"), QStringLiteral("alice")};

    // Before, this ended with 0 having uploaded nothing.
    Outcome outcome = run(user + QStringList{"upload", local("dir/pipe"), "pipe"});
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.err, "lumatra-fs: Local path is neither a regular file nor a folder: " +
                              local("dir/pipe") + "\n");
    QCOMPARE(outcome.out, QString());
    // Log-in requests are allowed here; what must not appear is a request to the upload interface
    // under /api/tus.
    for (const testsupport::LoggedRequest &request : m_server->requests())
        QVERIFY2(!request.path.startsWith("/api/tus"), request.path.constData());

    // Before, this made an empty remote file and then waited forever.
    outcome = run(user + QStringList{"upload", local("dir"), "up"});
    // Inside a folder a FIFO is skipped with a note on standard output and the upload still counts
    // as a success, unlike a file that should have been uploaded but could not be (see
    // leftOutFiles).
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.err, QString());
    QVERIFY2(outcome.out.contains("Skipped " + local("dir/pipe") + ": not a regular file\n"),
             qPrintable(outcome.out));
    QCOMPARE(contentOf(remote("up/a.txt")), QByteArray("a"));
    QVERIFY(!QFileInfo::exists(remote("up/pipe")));
#else
    QSKIP("FIFOs in the file system are POSIX's");
#endif
}

// `what` selects the set-up in leftOutFiles(). In `line`, %1 stands for the uploaded folder, and
// \\xe4 is the literal text of a backslash and three characters, the way the program shows a byte
// it cannot decode.
void TestLumatraFs::leftOutFiles_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("counted");
    QTest::newRow("name not UTF-8") << "name"
                                    << "Left out %1/b\\xe4d.txt: its name is not valid UTF-8"
                                    << "1 file";
    QTest::newRow("unreadable file")
        << "file"
        << "Left out %1/secret.txt: it cannot be read (Permission denied)"
        << "1 file";
    QTest::newRow("unreadable folder")
        << "folder"
        << "Left out the folder %1/closed: it cannot be read (Permission denied)"
        << "1 folder";
}

void TestLumatraFs::leftOutFiles()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, what);
    QFETCH(QString, line);
    QFETCH(QString, counted);
    const QString dir = local("dir");
    QVERIFY(writeFile(dir + "/good.txt", "good"));
    QStringList launcher;
    std::optional<QByteArray> removeRaw;
    // Runs on each way out of the function, including the early return of a failed check or a
    // skip. It is declared after removeRaw and therefore destroyed before it, so the reference it
    // holds is still valid.
    const auto removal = qScopeGuard([&removeRaw] {
        if (removeRaw)
            ::unlink(removeRaw->constData());
    });
    // In UTF-8 the byte 0xE4 opens a three-byte sequence, and the "d" after it is no continuation
    // byte, so the name is invalid. The literal is split after \xe4 because a hexadecimal escape
    // takes in all hex digits that follow, and "d" is one of them.
    if (what == QLatin1String("name")) {
        // Made with the POSIX calls: Qt has no text for such a name.
        const QByteArray path = QFile::encodeName(dir) + "/b\xe4"
                                                         "d.txt";
        // Qt cannot remove what it cannot name.
        removeRaw.emplace(path);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "bad", 3), ssize_t(3));
        QCOMPARE(::close(fd), 0);
    } else {
        const QString path = what == QLatin1String("file") ? dir + "/secret.txt" : dir + "/closed";
        if (what == QLatin1String("file"))
            QVERIFY(writeFile(path, "secret"));
        else
            QVERIFY(writeFile(path + "/inside.txt", "inside"));
        // Takes away all permissions. This has to come after the writing above, since a closed
        // folder could not take inside.txt any more.
        QVERIFY(QFile::setPermissions(path, {}));
        if (::geteuid() == 0) {
            // Root reads every file; without these two capabilities it
            // heeds the permissions like anyone else.
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty())
                QSKIP("runs as root, who reads any file, and setpriv (util-linux), which would "
                      "take that right away, is missing");
            const QString dropped = QStringLiteral("-dac_override,-dac_read_search");
            // A program started by root gets its capabilities from the inheritable and the
            // bounding set together, so the two must be dropped from both sets to be gone in
            // lumatra-fs.
            launcher = {setpriv, "--inh-caps=" + dropped, "--bounding-set=" + dropped};
        }
    }

    const Outcome outcome = run({"--user", "alice", "upload", dir, "up"}, {}, true, true, launcher);
    // Back to what the clean-up of the temporary folder needs.
    if (what == QLatin1String("folder"))
        QVERIFY(QFile::setPermissions(dir + "/closed",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.out.contains(line.arg(dir) + "\n"), qPrintable(outcome.out));
    QCOMPARE(outcome.err,
             "lumatra-fs: Not everything was uploaded: " + counted + " left out (listed above)\n");
    // The rest is uploaded all the same.
    QCOMPARE(contentOf(remote("up/good.txt")), QByteArray("good"));
    // The listing must hold good.txt and nothing else: an entry that was left out may not leave an
    // empty file or folder behind on the server.
    QCOMPARE(QDir(remote("up")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"good.txt"});
#else
    QSKIP("undecodable names and permission bits are POSIX's");
#endif
}

// Checks that a file which grows while its upload is in progress is reported as changed and not as
// completed. The order is essential: the append must come after the server has received the data
// and before it answers.
void TestLumatraFs::fileChangedDuringAFolderUpload()
{
    QVERIFY(writeFile(local("dir/a.bin"), testsupport::patterned(5000)));
    // Its chunk has gone out whole; the answer waits at the server's gate
    // while the file grows.
    configureAuth(*m_server, QJsonObject{{"patch_gate", "closed"}});
    QProcess process;
    start(process, {"--user", "alice", "upload", local("dir"), "up"});
    QVERIFY(process.waitForStarted(10000));
    process.closeWriteChannel();
    // Asks the server how many PATCH requests wait at its gate. A count of 1 means the original
    // 5000 bytes are on their way out of the program's hands and it is waiting for the answer.
    const auto held = [this] {
        const QByteArray state = m_server->control("GET", QStringLiteral("/__control/auth"), {});
        return QJsonDocument::fromJson(state)
            .object()
            .value(QStringLiteral("held_patches"))
            .toInt();
    };
    QTRY_COMPARE_WITH_TIMEOUT(held(), 1, 30000);
    {
        // The inner block closes the file at its end, which writes out Qt's buffer. The file thus
        // really has 5005 bytes on disk before the gate opens.
        QFile file(local("dir/a.bin"));
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("grown"), qint64(5));
    }
    configureAuth(*m_server, QJsonObject{{"patch_gate", "open"}});

    const Outcome outcome = finish(process);
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.startsWith("lumatra-fs: " + local("dir") +
                                    "/a.bin changed during its upload (5000 bytes"),
             qPrintable(outcome.err));
    QVERIFY2(!outcome.out.contains(QStringLiteral("File upload completed")),
             qPrintable(outcome.out));
}

// The expected number is (limit - 32) / 5 rounded down: (64 - 32) / 5 gives 6 and (256 - 32) / 5
// gives 44. On Unix there are more files than that, so the lowered number of uploads is really
// reached.
void TestLumatraFs::concurrencyWithinTheOpenFileLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("concurrent");
    QTest::addColumn<QString>("lowered");
#ifdef Q_OS_UNIX
    // Five descriptors per upload after 32 kept back.
    QTest::newRow("64 files") << 64 << 300 << 300
                              << "lumatra-fs: --concurrent 300 lowered to 6: the process may open "
                                 "64 files at once\n";
    QTest::newRow("256 files") << 256 << 400 << 1000
                               << "lumatra-fs: --concurrent 1000 lowered to 44: the process may "
                                  "open 256 files at once\n";
#else
    // Only the lowering shows here: Windows has no open-file limit to lower.
    QTest::newRow("Windows") << 0 << 8 << 300
                             << "lumatra-fs: --concurrent 300 lowered to 64: at most 64 uploads "
                                "run at once on Windows\n";
#endif
}

void TestLumatraFs::concurrencyWithinTheOpenFileLimit()
{
    QFETCH(int, limit);
    QFETCH(int, files);
    QFETCH(int, concurrent);
    QFETCH(QString, lowered);
    QStringList launcher;
    // The shell lowers its own limit and is then replaced by lumatra-fs, which inherits it.
    // start() appends the executable and its arguments after the script, so they arrive as $0 and
    // $@. If ulimit fails, && keeps the program from running with the wrong limit. A limit of 0
    // means no launcher.
    if (limit > 0)
        launcher = QStringList{"/bin/sh", "-c",
                               QStringLiteral("ulimit -n %1 && exec \"$0\" \"$@\"").arg(limit)};
    for (int i = 0; i < files; ++i)
        QVERIFY(writeFile(local(QStringLiteral("many/f%1.txt").arg(i)), QByteArray::number(i)));

    // Before, the uploads beyond what the process could open failed with
    // "Out of resources", or "Couldn't connect to server".
    const Outcome outcome = run({"--user", "alice", "upload", local("many"), "up", "--concurrent",
                                 QString::number(concurrent)},
                                {}, true, true, launcher);
    // An exact comparison: apart from the notice about the lowering, no upload may have reported
    // an error.
    QCOMPARE(outcome.err, lowered);
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out.count(QStringLiteral("File upload completed\n")), files);
    // Each file holds its own number, so contents that got mixed up between parallel uploads would
    // show here.
    for (int i = 0; i < files; ++i)
        QCOMPARE(contentOf(remote(QStringLiteral("up/f%1.txt").arg(i))), QByteArray::number(i));
}

// LUMATRA_FS_HOST is left out, so the address can come from --host alone. The slash added at its
// end must not spoil the request paths.
void TestLumatraFs::hostFromTheCommandLine()
{
    QVERIFY(writeFile(remote("a.txt"), "a"));
    const Outcome outcome =
        run({"--host", m_server->baseUrl() + "/", "--user", "alice", "exists", "a.txt"}, {}, true,
            false);
    QCOMPARE(outcome.exitCode, 0);
}

// The server knows alice and bob but not mallory, so the log-in itself is refused and the message
// names /api/login, not the file asked about.
void TestLumatraFs::refusedLogIn()
{
    const Outcome outcome = run({"--user", "mallory", "exists", "a.txt"});
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.err, "lumatra-fs: 403 Forbidden for " + m_server->baseUrl() + "/api/login\n");
}

void TestLumatraFs::nonAsciiTextOnPipesIsUtf8()
{
    // Standard error: the message names the unknown command.
    Outcome outcome = run({foreign});
    QCOMPARE(outcome.exitCode, 2);
    QCOMPARE(outcome.err, "lumatra-fs: unknown command \"" + foreign + "\" (see --help)\n");

    // Standard output: a folder upload names each local and remote file.
    QVERIFY(writeFile(local(foreign + "/" + foreign + ".txt"), "text"));
    outcome = run({"--user", "alice", "upload", local(foreign), foreign});
    QCOMPARE(outcome.exitCode, 0);
    // The folder holds a single file, so the order of the lines is fixed without --concurrent 1.
    QCOMPARE(outcome.out.split(QLatin1Char('\n')),
             (QStringList{local(foreign) + "/" + foreign + ".txt", foreign + "/" + foreign + ".txt",
                          "File upload completed", ""}));
    QCOMPARE(contentOf(remote(foreign + "/" + foreign + ".txt")), QByteArray("text"));
}

void TestLumatraFs::passwordFromThePrompt_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("ASCII") << "alice" << secret;
    QTest::newRow("umlauts, sharp s, euro, Greek, CJK") << "bob" << foreign;
}

// Success depends on the log-in, so a password decoded wrongly on its way from the pipe to the
// server would be refused and end with 1. a.txt has to exist, because its absence would give that
// status too.
void TestLumatraFs::passwordFromThePrompt()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QVERIFY(writeFile(remote("a.txt"), "a"));
    // A pipe carries the password as UTF-8.
    const Outcome outcome =
        run({"--user", user, "exists", "a.txt"}, password.toUtf8() + "\n", false);
    QCOMPARE(outcome.exitCode, 0);
    // Standard error holds the prompt and nothing else, so the typed password is not repeated
    // there.
    QCOMPARE(outcome.err, QStringLiteral("Password: "));
}

// Needs a terminal, which a pipe is not, so a Python helper runs the program instead of start()
// and reports what it saw, one line per observation.
void TestLumatraFs::interruptedPromptRestoresTheEcho()
{
#ifdef Q_OS_UNIX
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LUMATRA_FS_PASSWORD"));
    environment.insert(QStringLiteral("LUMATRA_FS_HOST"), m_server->baseUrl());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LUMATRA_TEST_PYTHON),
                  {QStringLiteral(LUMATRA_INTERRUPT_PROMPT), QStringLiteral(LUMATRA_FS_EXECUTABLE),
                   QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("exists"),
                   QStringLiteral("a.txt")});
    QVERIFY(process.waitForFinished(60000));
    const QString report = QString::fromLocal8Bit(process.readAllStandardOutput());
    // This is the helper's own exit status. How lumatra-fs ended is in the report, where signal 2
    // is SIGINT.
    QCOMPARE(process.exitCode(), 0);
    // Ctrl-C still ends the program as it would have, with the echo back on.
    QCOMPARE(report.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"echo off during the prompt", "ended by signal 2", "echo on"}));
    QCOMPARE(m_server->requests().size(), 0);
#else
    QSKIP("needs a POSIX terminal");
#endif
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLumatraFs)
#include "tst_lumatrafs.moc"
