// The tus upload of FileServerClient against the test server: the exchange of
// one file, chunking, statuses, folder trees, batches and failures.

#include "clienttesting.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <QJsonDocument>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTimeZone>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace clienttesting;
using client::FileServerClient;
using testsupport::LoggedRequest;
using testsupport::ServerOverride;
using testsupport::TestServer;

namespace {

// Ten times 1024 × 1024 bytes, the largest PATCH body the tests expect from the client.
// chunks_data() builds its boundary rows from it, so a change of the client's chunk size has to be
// made here too.
constexpr qint64 chunk = 10485760;

// One request sent by the test itself, bypassing the client.
int send(TestServer &server, const QByteArray &method, const QString &path,
         const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    // The manager belongs to this call and owns the reply as its child, so both go away on return;
    // the status must be read before that.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(server.baseUrl() + path));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, QByteArray());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit its signal again, and the loop would then
    // wait forever.
    if (!reply->isFinished())
        loop.exec();
    // Without an HTTP answer the attribute is an invalid QVariant and toInt() gives 0, so a failed
    // connection shows up as a status that no caller expects.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Counts the lines that equal the text as a whole, not those that merely contain it. The cast lets
// QCOMPARE take the result beside plain int literals, as it wants both sides of one type.
int completions(const QStringList &lines)
{
    return static_cast<int>(lines.count(QStringLiteral("File upload completed")));
}

// Makes `link` lead to the folder `target`: "symbolic link", or on Windows
// "junction" (an NTFS junction). Returns why that failed, or nothing.
QString makeFolderLink(const QString &kind, const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    // Qt makes shortcut files, not links; cmd makes both kinds.
    const QString option =
        kind == QLatin1String("junction") ? QStringLiteral("/J") : QStringLiteral("/D");
    QProcess mklink;
    // With the channels merged, readAll() below also returns what mklink wrote to its error
    // output, and the skip message can quote it.
    mklink.setProcessChannelMode(QProcess::MergedChannels);
    mklink.start(QStringLiteral("cmd"),
                 {QStringLiteral("/c"), QStringLiteral("mklink"), option,
                  QDir::toNativeSeparators(link), QDir::toNativeSeparators(target)});
    if (!mklink.waitForFinished(30000) || mklink.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("cmd /c mklink did not finish: ") + mklink.errorString();
    // A zero exit code is not enough, so the link itself is looked at. isDir() follows the link,
    // which means that the target must still exist at this point; a test that wants a dangling
    // link removes the target afterwards.
    if (mklink.exitCode() != 0 || !QFileInfo(link).isDir()) {
        // Wine 8 answers success but makes no reparse point at all.
        return QStringLiteral("this system made no link with cmd /c mklink %1 (exit code %2, "
                              "\"%3\")")
            .arg(option)
            .arg(mklink.exitCode())
            .arg(QString::fromLocal8Bit(mklink.readAll()).trimmed());
    }
    return {};
#else
    // Outside Windows there is one kind of link. QFile::link() takes the existing target first and
    // the name of the new link second.
    Q_UNUSED(kind);
    return QFile::link(target, link) ? QString() : QStringLiteral("cannot make a symbolic link");
#endif
}

// How many tus PATCH requests the server holds at its closed gate.
int heldPatches(TestServer &server)
{
    // An answer that is no JSON object, or that lacks the field, gives 0. Callers poll this until
    // it reaches 1, so such an answer makes them wait on and fail by their timeout.
    const QByteArray state = server.control("GET", QStringLiteral("/__control/auth"), {});
    return QJsonDocument::fromJson(state).object().value(QStringLiteral("held_patches")).toInt();
}

// While the gate is closed, PATCH requests stay unanswered at the server, which lets a test act
// between the sending of a chunk and its answer. The test has to open the gate again before it
// awaits the upload; reset() opens it in case a test failed in between.
void setPatchGate(TestServer &server, bool closed)
{
    configureAuth(server, QJsonObject{{"patch_gate", closed ? "closed" : "open"}});
}

#ifdef Q_OS_UNIX
// mkfifo() fails if the path exists already, so a regular file of that name has to be removed
// first.
bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A file whose name is the raw bytes `name`, which need not be UTF-8.
bool writeRawName(const QString &folder, const QByteArray &name, const QByteArray &content)
{
    // The name is joined as bytes and never becomes a QString, which could not hold bytes that are
    // not valid UTF-8 and give them back unchanged.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure, since the test would otherwise go on with a cut file.
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    // close() stands first in the condition so that the descriptor is closed even if the write
    // failed; the other way round, && would skip it.
    return ::close(fd) == 0 && written;
}

// Takes its list by value and sorts that copy. The tests use it on both sides of a comparison
// where the order in which the folder walk meets the files is not fixed.
QStringList sorted(QStringList lines)
{
    lines.sort();
    return lines;
}
#endif

} // namespace

// Qt Test finds the tests through the private slots: initTestCase() runs once, init() before each
// test function and again before each row of its data. A slot named with _data fills the rows that
// the slot of the same name reads with QFETCH, so the column names and types of the two must
// agree.
class TestUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyFileIsFinishedAndKept();
    void chunks_data();
    void chunks();
    void acceptedStatuses_data();
    void acceptedStatuses();
    void failureMessagesCarryTheBody_data();
    void failureMessagesCarryTheBody();
    void failureWithoutBodyNamesTheStatus_data();
    void failureWithoutBodyNamesTheStatus();
    void existingRemoteFile_data();
    void existingRemoteFile();
    void singleFileRemotePath_data();
    void singleFileRemotePath();
    void missingLocalPath();
    void neitherFileNorFolderIsRefused_data();
    void neitherFileNorFolderIsRefused();
    void localFileChangesDuringUpload_data();
    void localFileChangesDuringUpload();
    void changeBeforeTheLastAnswerFailsTheFile_data();
    void changeBeforeTheLastAnswerFailsTheFile();

    void folderTree_data();
    void folderTree();
    void folderLinksAreNotFollowed_data();
    void folderLinksAreNotFollowed();
    void notRegularFilesInAFolderAreSkipped();
    void fileThatBecomesAFifoIsSkipped();
    void unnameableFilesAreLeftOut();
    void batches_data();
    void batches();
    void failureInARunningBatch();
    void clientMayGoWhileItsOperationsRun();

private:
    // Both servers run for the whole class, and whatever a test sets on them lasts until reset().
    // The local folder is replaced by init(), so files from an earlier test or row cannot reach a
    // later one.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestServer> m_legacy;
    std::unique_ptr<QTemporaryDir> m_local;

    TestServer &server(bool legacy) { return legacy ? *m_legacy : *m_server; }
    QString local(const QString &relative) const { return m_local->filePath(relative); }
    // Brings a server back to the state the tests start from: no overrides, an empty request log,
    // an empty root and the default control settings. Each setting that some test changes must be
    // listed here, or it would leak into the following tests.
    static void reset(TestServer &s)
    {
        s.clearOverrides();
        s.clearRequests();
        // These undo, in this order, the short expiry of the empty file test, the barrier of the
        // batch test (a JSON null takes it away) and a gate left closed.
        configureAuth(s, QJsonObject{{"upload_expiry", 180},
                                     {"creation_barrier", QJsonValue()},
                                     {"patch_gate", "open"}});
        clearFolder(s.root());
    }
};

void TestUpload::initTestCase()
{
    // This comes before the first client connects, because the connections to the test servers
    // depend on it.
    testsupport::trustTestCertificateAuthority();
    m_server = std::make_unique<TestServer>();
    TestServer::Options legacy;
    legacy.legacy = true;
    m_legacy = std::make_unique<TestServer>(legacy);
}

void TestUpload::init()
{
    // Only the current server is reset here. A test that uses the legacy one has to call reset()
    // for it, as existingRemoteFile() does.
    reset(*m_server);
    m_local = std::make_unique<QTemporaryDir>();
    // A failed check in init() makes Qt Test leave out the test function, so no test runs with an
    // unusable folder.
    QVERIFY(m_local->isValid());
}

void TestUpload::emptyFileIsFinishedAndKept()
{
    // The expiry is short so that the abandoned upload further down disappears within the ten
    // seconds the test waits for it. It has to be set before the uploads are created.
    configureAuth(*m_server, QJsonObject{{"upload_expiry", 0.3}});
    QVERIFY(writeFile(local("empty.txt"), QByteArray()));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    // Connecting leaves requests of its own in the log. Clearing it here makes index 0 the
    // upload's creation request.
    m_server->clearRequests();

    await(fs.upload(local("empty.txt"), QStringLiteral("docs/empty.txt")));
    QCOMPARE(console.lines(), QStringList{"File upload completed"});

    const QList<LoggedRequest> log = m_server->requests();
    // One creation and one chunk, although there is nothing to send: the empty PATCH is what marks
    // the upload as finished on the server.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).method + ' ' + log.at(0).path + '?' + log.at(0).query,
             QByteArray("POST /api/tus/docs/empty.txt?override=false"));
    QVERIFY2(inOrder(log.at(0).headerNames(),
                     standardNames + QList<QByteArray>{"Content-Type", "Upload-Length"}),
             log.at(0).headerNames().join(", ").constData());
    QCOMPARE(log.at(0).header("Content-Type"),
             std::optional<QByteArray>("text/plain; charset=utf-8"));
    QCOMPARE(log.at(0).header("Upload-Length"), std::optional<QByteArray>("0"));
    QCOMPARE(log.at(0).bodyLength, 0);
    QCOMPARE(log.at(1).method + ' ' + log.at(1).path, QByteArray("PATCH /api/tus/docs/empty.txt"));
    QCOMPARE(log.at(1).header("Upload-Offset"), std::optional<QByteArray>("0"));
    QCOMPARE(log.at(1).header("Content-Length"), std::optional<QByteArray>("0"));
    QCOMPARE(log.at(1).bodyLength, 0);

    // An upload that no chunk finished is deleted when it expires; the
    // client's empty chunk finished this one.
    const QByteArray token = fs.token->toUtf8();
    // The counterpart, sent without the client: a creation of length 0 with no PATCH after it.
    // That it disappears proves that the expiry works, and without this proof the survival of
    // empty.txt would say nothing.
    QCOMPARE(send(*m_server, "POST", QStringLiteral("/api/tus/docs/abandoned.txt"),
                  {{"X-Auth", token}, {"Upload-Length", "0"}}),
             201);
    QVERIFY(QFileInfo::exists(m_server->root() + "/docs/abandoned.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_server->root() + "/docs/abandoned.txt"), 10000);
    // Checked last on purpose. empty.txt was created before abandoned.txt, so it has had even more
    // time to expire when the other one is gone.
    QVERIFY(QFileInfo(m_server->root() + "/docs/empty.txt").isFile());
}

void TestUpload::chunks_data()
{
    QTest::addColumn<qint64>("size");
    // The Upload-Offset expected in each PATCH, in order; the length of the list is also the
    // number of chunks expected.
    QTest::addColumn<QList<qint64>>("offsets");
    QTest::newRow("one byte") << qint64(1) << QList<qint64>{0};
    QTest::newRow("exactly one chunk") << chunk << QList<qint64>{0};
    // 10485761 bytes need two requests: offset 0 with 10485760 bytes, then offset 10485760 with
    // the one byte left. The row before shows that a size of exactly one chunk is not followed by
    // an empty PATCH.
    QTest::newRow("one byte more") << chunk + 1 << QList<qint64>{0, chunk};
}

void TestUpload::chunks()
{
    QFETCH(qint64, size);
    QFETCH(QList<qint64>, offsets);
    const QByteArray content = patterned(size);
    QVERIFY(writeFile(local("data.bin"), content));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    m_server->clearRequests();

    await(fs.upload(local("data.bin"), QStringLiteral("data.bin")));
    QCOMPARE(sha256(contentOf(m_server->root() + "/data.bin")), sha256(content));
    QCOMPARE(console.lines(), QStringList{"File upload completed"});

    const QList<LoggedRequest> log = m_server->requests();
    // One creation request comes first, then one PATCH per offset, which is why the loop below
    // reads the log at 1 + i.
    QCOMPARE(log.size(), 1 + offsets.size());
    QCOMPARE(log.at(0).header("Upload-Length"),
             std::optional<QByteArray>(QByteArray::number(size)));
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        const LoggedRequest &patch = log.at(1 + i);
        // The last chunk is as long as what remains. For 10485761 bytes, the chunk at offset
        // 10485760 has min(10485760, 1) = 1 byte.
        const qint64 length = std::min(chunk, size - offsets.at(i));
        QCOMPARE(patch.method, QByteArray("PATCH"));
        QCOMPARE(patch.path, QByteArray("/api/tus/data.bin"));
        // The override parameter belongs to the creation request; the chunks go out without a
        // query.
        QCOMPARE(patch.query, QByteArray());
        // The client's headers in its order; the transport sends the body's
        // own length (once, checked below) in place of the one given.
        QVERIFY2(inOrder(patch.headerNames(),
                         standardNames + QList<QByteArray>{"Content-Type", "Upload-Offset"}),
                 patch.headerNames().join(", ").constData());
        QCOMPARE(patch.header("Content-Type"),
                 std::optional<QByteArray>("application/offset+octet-stream"));
        QCOMPARE(patch.header("Upload-Offset"),
                 std::optional<QByteArray>(QByteArray::number(offsets.at(i))));
        QCOMPARE(patch.header("Content-Length"),
                 std::optional<QByteArray>(QByteArray::number(length)));
        QCOMPARE(patch.headerNames().count("Content-Length"), 1);
        QCOMPARE(patch.bodyLength, length);
        // Hashing the matching slice of the source shows that the right bytes went out at this
        // offset, which the length alone would not.
        QCOMPARE(patch.bodySha256, sha256(content.mid(offsets.at(i), length)));
    }
}

void TestUpload::acceptedStatuses_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    // An empty text means that the upload must succeed with this status; otherwise it is the exact
    // message of the expected error.
    QTest::addColumn<QString>("failure");
    QTest::newRow("creation 200") << QByteArray("POST") << 200 << QString();
    QTest::newRow("creation 204") << QByteArray("POST") << 204 << QString();
    // 202 is a success status in HTTP, yet it does not say that the work is done, so the client
    // has to treat it as a failure in both steps. The message ends in a line break here, as these
    // rows leave the answer's body unset; compare failureWithoutBodyNamesTheStatus(), where the
    // body is set and the message ends with the status text.
    QTest::newRow("creation 202") << QByteArray("POST") << 202
                                  << "Init upload failed: 202 Accepted\n";
    QTest::newRow("chunk 200") << QByteArray("PATCH") << 200 << QString();
    QTest::newRow("chunk 201") << QByteArray("PATCH") << 201 << QString();
    QTest::newRow("chunk 202") << QByteArray("PATCH") << 202
                               << "Chunk upload failed: 202 Accepted\n";
}

void TestUpload::acceptedStatuses()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(QString, failure);
    QVERIFY(writeFile(local("a.txt"), "abc"));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    // The override matches by path prefix and method, so it changes the answer to one of the two
    // steps while the other keeps the server's normal answer.
    ServerOverride answer;
    answer.pathPrefix = QStringLiteral("/api/tus/a.txt");
    answer.method = method;
    answer.status = status;
    m_server->addOverride(answer);

    if (failure.isEmpty()) {
        await(fs.upload(local("a.txt"), QStringLiteral("a.txt")));
        QCOMPARE(console.lines(), QStringList{"File upload completed"});
        // The file on the server is checked as well, because a completion line alone would not
        // show that the content arrived under the changed status.
        QCOMPARE(contentOf(m_server->root() + "/a.txt"), QByteArray("abc"));
        return;
    }
    const auto error =
        thrown<client::IOError>([&] { await(fs.upload(local("a.txt"), QStringLiteral("a.txt"))); });
    QVERIFY(error);
    QCOMPARE(error->message(), failure);
    QCOMPARE(completions(console.lines()), 0);
}

void TestUpload::failureMessagesCarryTheBody_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("message");
    // The ü takes two bytes in UTF-8 and has to come back as one character, so these rows also
    // check how the client decodes the body.
    QTest::newRow("creation") << QByteArray("POST") << "Init upload failed: quota exceeded: ü";
    QTest::newRow("chunk") << QByteArray("PATCH") << "Chunk upload failed: quota exceeded: ü";
}

void TestUpload::failureMessagesCarryTheBody()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, message);
    QVERIFY(writeFile(local("a.txt"), "abc"));
    FileServerClient fs = connectedClient(*m_server);
    ServerOverride answer;
    answer.pathPrefix = QStringLiteral("/api/tus/a.txt");
    answer.method = method;
    answer.status = 507;
    answer.body = QStringLiteral("quota exceeded: ü").toUtf8();
    answer.contentType = "text/plain; charset=utf-8";
    m_server->addOverride(answer);
    const auto error =
        thrown<client::IOError>([&] { await(fs.upload(local("a.txt"), QStringLiteral("a.txt"))); });
    QVERIFY(error);
    QCOMPARE(error->message(), message);
}

void TestUpload::failureWithoutBodyNamesTheStatus_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    // A body that is empty or holds nothing but white space tells the user nothing, so the message
    // falls back to the status code and its text. The rows cover no bytes, a line break and two
    // blanks, spread over both steps.
    QTest::newRow("creation, empty") << QByteArray("POST") << 507 << QByteArray()
                                     << "Init upload failed: 507 Insufficient Storage";
    QTest::newRow("creation, line break only")
        << QByteArray("POST") << 409 << QByteArray("\r\n") << "Init upload failed: 409 Conflict";
    QTest::newRow("chunk, empty") << QByteArray("PATCH") << 500 << QByteArray()
                                  << "Chunk upload failed: 500 Internal Server Error";
    QTest::newRow("chunk, blanks only") << QByteArray("PATCH") << 413 << QByteArray("  ")
                                        << "Chunk upload failed: 413 Request Entity Too Large";
}

void TestUpload::failureWithoutBodyNamesTheStatus()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QVERIFY(writeFile(local("a.txt"), "abc"));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    ServerOverride answer;
    answer.pathPrefix = QStringLiteral("/api/tus/a.txt");
    answer.method = method;
    answer.status = status;
    answer.body = body;
    m_server->addOverride(answer);
    const auto error =
        thrown<client::IOError>([&] { await(fs.upload(local("a.txt"), QStringLiteral("a.txt"))); });
    QVERIFY(error);
    QCOMPARE(error->message(), message);
}

void TestUpload::existingRemoteFile_data()
{
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<QString>("failure");
    // Current servers refuse the creation; older ones keep the file, and the
    // first chunk does not fit its size.
    QTest::newRow("current server") << false << "Init upload failed: 409 Conflict\n";
    QTest::newRow("2.25-2.38 server") << true << "Chunk upload failed: 409 Conflict\n";
}

void TestUpload::existingRemoteFile()
{
    QFETCH(bool, legacy);
    QFETCH(QString, failure);
    TestServer &s = server(legacy);
    // init() has not touched the legacy server, so it is reset here; this must come before the old
    // file is written, since reset() empties the root.
    reset(s);
    QVERIFY(writeFile(s.root() + "/docs/a.txt", "old content"));
    QVERIFY(writeFile(local("a.txt"), "new"));
    CapturedConsole console;
    FileServerClient fs = connectedClient(s, console.console());

    // A kind of its own, so that lumatra-fs can tell how to replace it.
    const auto error = thrown<client::RemoteFileExistsError>(
        [&] { await(fs.upload(local("a.txt"), QStringLiteral("/docs/a.txt"))); });
    QVERIFY(error);
    QCOMPARE(error->message(), failure);
    // The error carries the path in its cleaned form: "/docs/a.txt" was given, "docs/a.txt" comes
    // back.
    QCOMPARE(error->remotePath(), QStringLiteral("docs/a.txt"));
    // The refused upload must leave the old file as it was, on the legacy server too, where the
    // creation succeeded and the chunk failed.
    QCOMPARE(contentOf(s.root() + "/docs/a.txt"), QByteArray("old content"));

    // Clears away the refused attempt, so that first() below is the creation request of the
    // overriding upload.
    s.clearRequests();
    await(fs.upload(local("a.txt"), QStringLiteral("docs/a.txt"), true));
    QCOMPARE(contentOf(s.root() + "/docs/a.txt"), QByteArray("new"));
    QCOMPARE(s.requests().first().query, QByteArray("override=true"));
    // Both uploads wrote to the same console, so a count of 1 also proves that the refused one
    // printed no completion.
    QCOMPARE(completions(console.lines()), 1);
}

void TestUpload::singleFileRemotePath_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "docs/a.txt"
                           << "docs/a.txt";
    // A remote path that ends in a slash names a folder, and the local file's name is added to it:
    // "docs/" becomes "docs/report.pdf".
    QTest::newRow("folder with slash") << "docs/"
                                       << "docs/report.pdf";
    QTest::newRow("leading slash") << "/docs/a.txt"
                                   << "docs/a.txt";
    QTest::newRow("several leading slashes") << "///x"
                                             << "x";
    // The blanks have to go before the slashes are judged. "  /docs/  " is first "/docs/", then
    // "docs/", and only then does the final slash show that it is a folder.
    QTest::newRow("blanks around") << "  /docs/  "
                                   << "docs/report.pdf";
    QTest::newRow("root") << "/"
                          << "report.pdf";
    QTest::newRow("empty") << ""
                           << "report.pdf";
}

void TestUpload::singleFileRemotePath()
{
    QFETCH(QString, remote);
    QFETCH(QString, expected);
    // The file lies in a subfolder so that the expected paths show that just its name is added to
    // a remote folder, without "in/".
    QVERIFY(writeFile(local("in/report.pdf"), "pdf"));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    await(fs.upload(local("in/report.pdf"), remote));
    QCOMPARE(contentOf(m_server->root() + "/" + expected), QByteArray("pdf"));
}

void TestUpload::missingLocalPath()
{
    FileServerClient fs = connectedClient(*m_server);
    m_server->clearRequests();
    const auto error = thrown<client::FileNotFoundError>(
        [&] { await(fs.upload(local("nothing"), QStringLiteral("x"))); });
    QVERIFY(error);
    QCOMPARE(error->message(), QStringLiteral("Local path does not exist"));
    // The local path is checked before anything is sent, so a mistyped path leaves no trace on the
    // server.
    QCOMPARE(m_server->requests().size(), 0);
}

void TestUpload::neitherFileNorFolderIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("device") << "device";
    QTest::newRow("FIFO") << "FIFO";
}

void TestUpload::neitherFileNorFolderIsRefused()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    // /dev/null stands for the device row, as it exists on Unix systems without any rights needed
    // to make it.
    QString path = QStringLiteral("/dev/null");
    if (kind == QLatin1String("FIFO")) {
        path = local("pipe");
        QVERIFY(makeFifo(path));
    }
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    m_server->clearRequests();
    // A FIFO opened for reading waits for a writer: the upload must not.
    const auto error =
        thrown<client::NotRegularFileError>([&] { await(fs.upload(path, QStringLiteral("x"))); });
    QVERIFY(error);
    QCOMPARE(error->message(), "Local path is neither a regular file nor a folder: " + path);
    // The refusal comes before the creation request; otherwise an empty remote file would be left
    // behind.
    QCOMPARE(m_server->requests().size(), 0);
    QCOMPARE(console.lines(), QStringList());
#else
    QSKIP("FIFOs and device files in the file system are POSIX's");
#endif
}

void TestUpload::localFileChangesDuringUpload_data()
{
    QTest::addColumn<bool>("removed");
    QTest::newRow("removed") << true;
    QTest::newRow("truncated") << false;
}

void TestUpload::localFileChangesDuringUpload()
{
    QFETCH(bool, removed);
    QVERIFY(writeFile(local("a.bin"), patterned(3000)));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());

    // The upload runs up to its creation request, then waits for the server.
    QCoro::Task<> upload = fs.upload(local("a.bin"), QStringLiteral("a.bin"));
    // The event loop has not run since the upload was started, so the client cannot have handled
    // the creation's answer yet. The change is therefore in place before the first chunk is sent:
    // either no file at all, or 1000 bytes where 3000 were announced.
    if (removed)
        QVERIFY(QFile::remove(local("a.bin")));
    else
        QVERIFY(QFile::resize(local("a.bin"), 1000));

    const auto error = thrown<client::IOError>([&] { await(std::move(upload)); });
    QVERIFY(error);
    // The message must name the local file, as the user of a folder upload could not tell
    // otherwise which one failed.
    QVERIFY2(error->message().contains(local("a.bin")), qPrintable(error->message()));
    QCOMPARE(completions(console.lines()), 0);
}

void TestUpload::changeBeforeTheLastAnswerFailsTheFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("appended") << "appended"
                              << "changed during its upload";
    QTest::newRow("rewritten, same size") << "rewritten"
                                          << "changed during its upload";
    QTest::newRow("replaced, as editors save") << "replaced"
                                               << "was replaced by another file";
}

void TestUpload::changeBeforeTheLastAnswerFailsTheFile()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    // The replaced row needs a rename over a file that the client still holds open.
    if (change == QLatin1String("replaced") && testsupport::runningUnderWine())
        QSKIP("Wine refuses to rename a file over one that another handle holds open, even one "
              "opened shared for deletion (ERROR_ACCESS_DENIED)");
    const QString path = local("a.bin");
    // 3000 bytes fit into one chunk, so the upload has a single PATCH. Once that one is held, the
    // whole content has been sent and only the final answer is outstanding.
    QVERIFY(writeFile(path, patterned(3000)));
    {
        // Far in the past, so that a rewrite a moment later cannot share its time.
        QFile file(path);
        // The inner block closes this handle before the upload opens the file, so the client
        // starts from the old time.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), QTimeZone::utc()),
                                 QFileDevice::FileModificationTime));
    }
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());

    // The chunk has gone out whole; its answer waits at the server's gate.
    setPatchGate(*m_server, true);
    QCoro::Task<> upload = fs.upload(path, QStringLiteral("a.bin"));
    // The macro keeps the event loop running between its polls, and this is what carries the
    // upload on to its PATCH. Changing the file before the count is 1 would test an earlier moment
    // of the upload.
    QTRY_COMPARE_WITH_TIMEOUT(heldPatches(*m_server), 1, 30000);
    // In each branch the file object goes out of scope, and so is flushed and closed, before the
    // gate opens. With the write still in Qt's buffer, the client could check the file too early
    // and see no change. Here the size grows from 3000 to 3004.
    if (change == QLatin1String("appended")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("more"), qint64(4));
    } else if (change == QLatin1String("rewritten")) {
        // ReadWrite does not truncate, so 3000 bytes are overwritten in place. The size stays the
        // same, and the modification time is what gives the change away.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(QByteArray(3000, 'x')), qint64(3000));
    } else {
        // QSaveFile writes to a temporary file and renames it over the path on commit(). The
        // client's open handle still leads to the old, unchanged file, so the change can be seen
        // only by looking at the path again.
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(3000, 'y')), qint64(3000));
        QVERIFY(file.commit());
    }
    setPatchGate(*m_server, false);

    const auto error = thrown<client::IOError>([&] { await(std::move(upload)); });
    QVERIFY(error);
    // The message begins with the path, and the rest tells a changed file from a replaced one.
    QVERIFY2(error->message().startsWith(path + " " + message), qPrintable(error->message()));
    QCOMPARE(completions(console.lines()), 0);
}

void TestUpload::folderTree_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("/backup/") << "/backup/"
                              << "backup/";
    QTest::newRow("backup") << "backup"
                            << "backup/";
    QTest::newRow("/") << "/"
                       << "";
    // Blanks are trimmed, the leading slashes dropped and the trailing ones reduced to one
    // separator: " //a/b// " becomes "a/b/".
    QTest::newRow("nested, blanks around") << " //a/b// "
                                           << "a/b/";
    // Backslashes in the remote folder become "/", one at its end separates.
    QTest::newRow("backslashes") << "in\\dir"
                                 << "in/dir/";
    QTest::newRow("ending in a backslash") << "in\\dir\\"
                                           << "in/dir/";
}

void TestUpload::folderTree()
{
    QFETCH(QString, remote);
    QFETCH(QString, prefix);
    QVERIFY(writeFile(local("data/a.txt"), "a"));
    QVERIFY(writeFile(local("data/sub/b.txt"), "b"));
    // The empty folder adds nothing to the expected output, neither lines nor an upload.
    QVERIFY(QDir().mkpath(local("data/empty")));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());

    // The extra slashes after the local folder must not show in the printed paths, which are
    // expected with a single "/" after "data".
    await(fs.upload(local("data") + "//", remote));
    // One batch: both files' lines first, then the completions.
    const QStringList expected{local("data") + "/a.txt",     prefix + "a.txt",
                               local("data") + "/sub/b.txt", prefix + "sub/b.txt",
                               "File upload completed",      "File upload completed"};
    // The comparison includes the order, so it also fixes that a.txt comes before the file in the
    // subfolder.
    QCOMPARE(console.lines(), expected);
    QCOMPARE(contentOf(m_server->root() + "/" + prefix + "a.txt"), QByteArray("a"));
    QCOMPARE(contentOf(m_server->root() + "/" + prefix + "sub/b.txt"), QByteArray("b"));
}

void TestUpload::folderLinksAreNotFollowed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("targetRemoved");
    QTest::newRow("symbolic link") << "symbolic link" << false;
#ifdef Q_OS_WIN
    QTest::newRow("junction") << "junction" << false;
    QTest::newRow("junction to a removed folder") << "junction" << true;
#endif
}

void TestUpload::folderLinksAreNotFollowed()
{
    QFETCH(QString, kind);
    QFETCH(bool, targetRemoved);
    QVERIFY(writeFile(local("data/a.txt"), "a"));
    QVERIFY(writeFile(local("elsewhere/b.txt"), "b"));
    const QString failure = makeFolderLink(kind, local("elsewhere"), local("data/link"));
    // Some systems or accounts cannot make such links. That says nothing about the client, so the
    // row is skipped with the reason instead of failing.
    if (!failure.isEmpty())
        QSKIP(qPrintable(failure));
    // This has to wait until the link is made, because makeFolderLink() accepts a link only if it
    // leads to an existing folder.
    if (targetRemoved)
        QVERIFY(QDir(local("elsewhere")).removeRecursively());
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());

    await(fs.upload(local("data"), QStringLiteral("up")));
    // The exact list shows that b.txt behind the link is not uploaded, and that the link is passed
    // over without a line of its own.
    QCOMPARE(console.lines(),
             (QStringList{local("data") + "/a.txt", "up/a.txt", "File upload completed"}));
    QCOMPARE(QDir(m_server->root() + "/up").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"a.txt"});
}

void TestUpload::notRegularFilesInAFolderAreSkipped()
{
#ifdef Q_OS_UNIX
    QVERIFY(writeFile(local("data/a.txt"), "a"));
    QVERIFY(makeFifo(local("data/pipe")));
    // A link to a device is judged by what it leads to, so it is reported like the FIFO.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), local("data/null")));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    m_server->clearRequests();

    // Before, the FIFO's upload made an empty remote file and then waited
    // for a writer forever.
    await(fs.upload(local("data"), QStringLiteral("up")));
    // The order of the walk is left open here, so both lists are sorted; the next check restores
    // the one order that matters, the completion after both skips.
    QCOMPARE(sorted(console.lines()),
             sorted({local("data") + "/a.txt", "up/a.txt", "File upload completed",
                     "Skipped " + local("data") + "/pipe: not a regular file",
                     "Skipped " + local("data") + "/null: not a regular file"}));
    QCOMPARE(console.lines().last(), QStringLiteral("File upload completed"));
    QCOMPARE(QDir(m_server->root() + "/up").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"a.txt"});
    // One creation and one chunk, both for a.txt: nothing was sent for the two skipped entries.
    QCOMPARE(m_server->requests().size(), 2);
#else
    QSKIP("FIFOs and device files in the file system are POSIX's");
#endif
}

void TestUpload::fileThatBecomesAFifoIsSkipped()
{
#ifdef Q_OS_UNIX
    QVERIFY(writeFile(local("data/a.txt"), "a"));
    QVERIFY(writeFile(local("data/b.txt"), "b"));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    m_server->clearRequests();

    // One upload at a time: while the first file's chunk is held, the
    // second, already met by the walk as a regular file, becomes a FIFO.
    setPatchGate(*m_server, true);
    // The last argument, 1, limits the upload to one file at a time, so the second file has not
    // been opened while the first one's chunk is held.
    QCoro::Task<> upload = fs.upload(local("data"), QStringLiteral("up"), false, 1);
    QTRY_COMPARE_WITH_TIMEOUT(heldPatches(*m_server), 1, 30000);
    // The log tells which file went first, so the test does not depend on the order of the walk.
    // The creation and the chunk of one file have the same path, and either would do.
    const QString first = QFileInfo(QString::fromUtf8(m_server->requests().last().path)).fileName();
    const QString second = first == QLatin1String("a.txt") ? "b.txt" : "a.txt";
    // The name has to be free before makeFifo() can use it. Both steps must be finished before the
    // gate opens, as the client then goes on to this file.
    QVERIFY(QFile::remove(local("data/" + second)));
    QVERIFY(makeFifo(local("data/" + second)));
    setPatchGate(*m_server, false);

    await(std::move(upload));
    const QStringList lines = console.lines();
    // The skip is the last line, since the second file's turn comes after the completion of the
    // first.
    QCOMPARE(lines.last(), "Skipped " + local("data/" + second) + ": not a regular file");
    QCOMPARE(completions(lines), 1);
    QCOMPARE(QDir(m_server->root() + "/up").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{first});
#else
    QSKIP("FIFOs in the file system are POSIX's");
#endif
}

void TestUpload::unnameableFilesAreLeftOut()
{
#ifdef Q_OS_UNIX
    QVERIFY(writeFile(local("data/good.txt"), "good"));
    // Latin-1 "ä" and a lone continuation byte: no UTF-8 text names them.
    const QByteArray rawName = "b\xe4"
                               "d\x80.txt";
    // The name has eight bytes: b, 0xE4, d, 0x80 and ".txt". Its literal is in two pieces because
    // a hex escape takes in all hex digits that follow, and the d would become part of it.
    QVERIFY(writeRawName(local("data"), rawName, "bad"));
    // Qt cannot remove what it cannot name.
    const auto removal = qScopeGuard(
        [&] { ::unlink((QFile::encodeName(local("data")) + '/' + rawName).constData()); });
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    m_server->clearRequests();

    const auto error =
        thrown<client::IOError>([&] { await(fs.upload(local("data"), QStringLiteral("up"))); });
    QVERIFY(error);
    // The upload still ends in an error, so a caller that reads no console output learns that the
    // remote copy is incomplete.
    QCOMPARE(error->message(),
             QStringLiteral("Not everything was uploaded: 1 file left out (listed above)"));
    // The bytes that cannot be shown are printed as \xe4 and \x80, while the readable ones stay,
    // which lets the user find the file.
    QCOMPARE(
        sorted(console.lines()),
        sorted({local("data") + "/good.txt", "up/good.txt", "File upload completed",
                "Left out " + local("data") + "/b\\xe4d\\x80.txt: its name is not valid UTF-8"}));
    // The others are uploaded all the same.
    QCOMPARE(contentOf(m_server->root() + "/up/good.txt"), QByteArray("good"));
    QCOMPARE(m_server->requests().size(), 2);
#else
    QSKIP("names that are not valid in the file system's encoding are made with POSIX calls");
#endif
}

void TestUpload::batches_data()
{
    QTest::addColumn<int>("concurrent");
    QTest::addColumn<QList<int>>("sizes");
    // 25 files in batches of 10 make 10, 10 and 5.
    QTest::newRow("10") << 10 << QList<int>{10, 10, 5};
    QTest::newRow("1") << 1 << QList<int>(25, 1);
    // A limit of 0 has to behave like 1: 25 batches of one file, not an endless loop or an upload
    // of nothing.
    QTest::newRow("0") << 0 << QList<int>(25, 1);
}

void TestUpload::batches()
{
    QFETCH(int, concurrent);
    QFETCH(QList<int>, sizes);
    // The files are f00.txt to f24.txt, padded to two digits, and each holds its own number, so
    // content that landed under the wrong name would be noticed at the end.
    for (int i = 0; i < 25; ++i)
        QVERIFY(writeFile(local(QStringLiteral("many/f%1.txt").arg(i, 2, 10, QLatin1Char('0'))),
                          QByteArray::number(i)));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    if (concurrent > 1) {
        // Each creation waits until `concurrent` of them arrived (or a second
        // passed): only uploads that run at the same time get through at once.
        configureAuth(*m_server, QJsonObject{{"creation_barrier",
                                              QJsonObject{{"count", concurrent}, {"timeout", 1}}}});
    }
    m_server->clearRequests();

    await(fs.upload(local("many"), QStringLiteral("up"), false, concurrent));

    // Per batch: two lines per file, then one completion line per file.
    const QStringList lines = console.lines();
    QList<QSet<QByteArray>> batchPaths;
    // Walks once through the output. value() returns an empty string past the end, so output that
    // is too short fails a comparison instead of stopping the program.
    qsizetype at = 0;
    for (const int size : sizes) {
        QSet<QByteArray> paths;
        for (int i = 0; i < size; ++i) {
            const QString localFile = lines.value(at++);
            const QString remoteFile = lines.value(at++);
            QVERIFY2(localFile.startsWith(local("many") + "/f"), qPrintable(localFile));
            QCOMPARE(remoteFile, "up/" + QFileInfo(localFile).fileName());
            // Stored in the form the server logs, so that the requests of this batch can be looked
            // up below.
            paths.insert("/api/tus/" + remoteFile.toUtf8());
        }
        for (int i = 0; i < size; ++i)
            QCOMPARE(lines.value(at++), QStringLiteral("File upload completed"));
        batchPaths.append(paths);
    }
    // Nothing may be left over: 25 files give 50 path lines and 25 completions, 75 in all.
    QCOMPARE(at, lines.size());

    // On the server: every request of a batch before any of the next one, and
    // all creations of a batch before its first chunk.
    const QList<LoggedRequest> log = m_server->requests();
    // Two requests per file, one creation and one chunk, as each file is far smaller than a chunk.
    QCOMPARE(log.size(), 50);
    qsizetype request = 0;
    // Within a batch the uploads race, so the order of its paths is open and they are looked up in
    // a set. The order of the methods is fixed: for a batch of 10, ten POSTs and then ten PATCHes.
    for (qsizetype batch = 0; batch < sizes.size(); ++batch) {
        for (int i = 0; i < sizes.at(batch); ++i) {
            QCOMPARE(log.at(request).method, QByteArray("POST"));
            QVERIFY(batchPaths.at(batch).contains(log.at(request++).path));
        }
        for (int i = 0; i < sizes.at(batch); ++i) {
            QCOMPARE(log.at(request).method, QByteArray("PATCH"));
            QVERIFY(batchPaths.at(batch).contains(log.at(request++).path));
        }
    }
    for (int i = 0; i < 25; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        QCOMPARE(contentOf(m_server->root() + "/up/" + name), QByteArray::number(i));
    }
    // As many connections as uploads ran at once: the later files go out on
    // the connections of the earlier ones (no handshake per file).
    QSet<int> connections;
    for (const LoggedRequest &logged : log)
        connections.insert(logged.connection);
    // std::max covers the row with 0, where the uploads run one at a time and so may use one
    // connection.
    QVERIFY2(connections.size() <= std::max(concurrent, 1),
             qPrintable(QStringLiteral("%1 connections").arg(connections.size())));
}

void TestUpload::failureInARunningBatch()
{
    QVERIFY(writeFile(local("dir/good1.txt"), "good 1"));
    QVERIFY(writeFile(local("dir/good2.txt"), "good 2"));
    QVERIFY(writeFile(local("dir/bad.txt"), "bad"));
    // Three files fill the first batch, as the limit below is 3. This one in the subfolder is the
    // fourth and falls into the second batch, which must not start after the failure.
    QVERIFY(writeFile(local("dir/later/c.txt"), "c"));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    ServerOverride refused;
    refused.pathPrefix = QStringLiteral("/api/tus/up/bad.txt");
    refused.method = "POST";
    refused.status = 500;
    m_server->addOverride(refused);
    ServerOverride slow;
    // The prefix covers good1.txt and good2.txt, and times = 2 allows one delayed chunk for each.
    // The delay keeps both uploads unfinished when the error of bad.txt arrives.
    slow.pathPrefix = QStringLiteral("/api/tus/up/good");
    slow.method = "PATCH";
    slow.delaySeconds = 1;
    slow.times = 2;
    m_server->addOverride(slow);

    const auto error = thrown<client::IOError>(
        [&] { await(fs.upload(local("dir"), QStringLiteral("up"), false, 3)); });
    QVERIFY(error);
    QCOMPARE(error->message(), QStringLiteral("Init upload failed: 500 Internal Server Error\n"));
    // The failure came at once; the rest of the batch goes on by itself.
    QCOMPARE(completions(console.lines()), 0);
    // The uploads are no longer awaited by anyone here; they finish because this macro keeps the
    // event loop running.
    QTRY_COMPARE_WITH_TIMEOUT(completions(console.lines()), 2, 15000);
    QCOMPARE(contentOf(m_server->root() + "/up/good1.txt"), QByteArray("good 1"));
    QCOMPARE(contentOf(m_server->root() + "/up/good2.txt"), QByteArray("good 2"));
    // The next batch never started.
    for (const LoggedRequest &request : m_server->requests())
        QVERIFY2(!request.path.contains("later"), request.path.constData());
    // Two path lines for each of the three files in the first batch, plus the two completions.
    // Neither bad.txt nor the second batch may add a line.
    QCOMPARE(console.lines().size(), 6 + 2);
}

void TestUpload::clientMayGoWhileItsOperationsRun()
{
    QVERIFY(writeFile(local("dir/a.txt"), "a"));
    QVERIFY(writeFile(local("dir/sub/b.txt"), "b"));
    CapturedConsole console;
    // The client lives in storage of its own, so that what a later read of
    // the destroyed client would meet is plain garbage.
    alignas(FileServerClient) std::array<std::byte, sizeof(FileServerClient)> storage{};
    // Placement new builds the client in the array, so the array frees no client by itself and the
    // destructor has to be called by hand below.
    auto *fs = new (storage.data()) FileServerClient(connectedClient(*m_server, console.console()));

    bool uploaded = false;
    bool loggedIn = false;
    // The lambda needs a name that lives as long as its coroutine. The coroutine reaches its
    // captures through the lambda object, and a temporary one would be gone at the first
    // suspension.
    const auto upload = [&]() -> QCoro::Task<> {
        // One file per batch: the second batch starts after the client is gone.
        co_await fs->upload(local("dir"), QStringLiteral("up"), false, 1);
        uploaded = true;
    };
    const auto login = [&]() -> QCoro::Task<> {
        const QString token = co_await fs->connect();
        // Two dots mean three parts, the form of a JSON Web Token; an empty or cut token leaves
        // the flag false.
        loggedIn = token.count(QLatin1Char('.')) == 2;
    };
    // Both coroutines run at once up to their first wait, so their calls through fs are made while
    // the client still exists. After its destruction they may use only what the operations hold
    // themselves.
    QCoro::Task<> uploading = upload();
    QCoro::Task<> loggingIn = login();
    fs->~FileServerClient();
    // Without this the old values could still lie in the storage, and a late read of the client
    // would go unnoticed.
    std::memset(storage.data(), 0xa5, storage.size());

    // Each flag is set after its co_await, so an operation that throws or never resumes leaves it
    // false and the wait runs out.
    QTRY_VERIFY_WITH_TIMEOUT(uploaded && loggedIn, 15000);
    QCOMPARE(contentOf(m_server->root() + "/up/a.txt"), QByteArray("a"));
    QCOMPARE(contentOf(m_server->root() + "/up/sub/b.txt"), QByteArray("b"));
    QCOMPARE(completions(console.lines()), 2);
}

// The guiless variant provides a QCoreApplication, whose event loop the network code needs,
// without a display. The moc file is included because the class with Q_OBJECT is defined in a
// source file, not a header.
QTEST_GUILESS_MAIN(TestUpload)
#include "tst_upload.moc"
