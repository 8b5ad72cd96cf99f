// FileServerClient against the File Browser-compatible test server: log-in,
// download, delete, exists, TLS rules, time limits and remote names.

#include "clienttesting.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

using namespace clienttesting;
using namespace std::chrono_literals;
using client::FileServerClient;
using testsupport::LoggedRequest;
using testsupport::ServerOverride;
using testsupport::TestServer;

// The two servers live for the whole run, while init() gives every row clean servers and a new
// local folder. Tests may therefore change accounts, overrides and files freely, as long as
// reset() knows how to undo what they changed.
class TestFileServerClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before each test function and again before each further data row.
    void init();

    void logInStoresTheToken();
    void refusedLogInKeepsTheToken();
    void tokenThatWouldBreakRequestsIsRefused();
    void operationsBeforeConnectAreRefused_data();
    void operationsBeforeConnectAreRefused();
    void argumentChecksComeFirst_data();
    void argumentChecksComeFirst();

    void downloadFile();
    void downloadFolderAsZip();
    void zipContentType_data();
    void zipContentType();
    void downloadWithoutContentTypeCreatesNoFile();
    void downloadNameCollisions_data();
    void downloadNameCollisions();
    void downloadOntoDirectoryOfThatNameFails();
    void downloadIntoMissingFolderCreatesIt();
    void downloadIntoAFileIsRefused();
    void downloadStatusErrors_data();
    void downloadStatusErrors();
    void brokenDownloadLeavesThePartialFile();
    void continueAfterACut_data();
    void continueAfterACut();

    void deleteAndExists_data();
    void deleteAndExists();
    void existsOnUnreachableServerFails();
    void uncleanRemotePathsAreRefused_data();
    void uncleanRemotePathsAreRefused();
    void namesRoundTrip_data();
    void namesRoundTrip();

    void tlsRules_data();
    void tlsRules();
    void unusableCertificateFileSendsNothing_data();
    void unusableCertificateFileSendsNothing();

    void requestTimeLimit();
    void connectionTimeLimit();
    void logInTimeLimit();
    void downloadInactivityLimit_data();
    void downloadInactivityLimit();

private:
    // The current server and one that behaves like older releases. Both are created once, in
    // initTestCase().
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestServer> m_legacy;
    // The local side of one row. Replacing it in init() removes the previous folder with its
    // files.
    std::unique_ptr<QTemporaryDir> m_local;

    // Picks a server by the flag that the data tables carry.
    TestServer &server(bool legacy) { return legacy ? *m_legacy : *m_server; }
    // Puts back the state that a test may have altered. A new kind of change to a server has to be
    // undone here as well, or it leaks into the tests that run later.
    static void reset(TestServer &s)
    {
        s.clearOverrides();
        s.clearRequests();
        // Each key reverts something: the missing Content-Type, the suffix added to tokens, and
        // accounts whose permissions were cut.
        configureAuth(s,
                      QJsonObject{{"raw_without_content_type", false},
                                  {"login_token_suffix", ""},
                                  {"users", QJsonArray{QJsonObject{{"username", userName},
                                                                   {"password", userPassword}}}}});
        clearFolder(s.root());
    }
    // Only builds a path. The file or folder need not exist, which the tests for missing folders
    // rely on.
    QString local(const QString &relative) const { return m_local->filePath(relative); }
    // The place on disk behind a remote path. Tests use it to prepare and inspect the server's
    // files without going through the client under test.
    QString remoteFile(const QString &relative, bool legacy = false)
    {
        return server(legacy).root() + QLatin1Char('/') + relative;
    }
};

void TestFileServerClient::initTestCase()
{
    // Comes before the first client connects, since the clients reach both servers over TLS and
    // must be able to verify their certificates.
    testsupport::trustTestCertificateAuthority();
    m_server = std::make_unique<TestServer>();
    TestServer::Options legacy;
    legacy.legacy = true;
    m_legacy = std::make_unique<TestServer>(legacy);
}

void TestFileServerClient::init()
{
    // Both servers are reset, even though most tests use just one, so that no test depends on
    // which one ran before it.
    for (TestServer *s : {m_server.get(), m_legacy.get()})
        reset(*s);
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
}

void TestFileServerClient::logInStoresTheToken()
{
    // The extra "/" at the end of the base address must not double up: the path logged below is
    // "/api/login", not "//api/login".
    FileServerClient fs(m_server->baseUrl() + "/", userName, userPassword);
    const QString token = await(fs.connect());
    // Two dots mean three parts, the shape of a JSON Web Token.
    QCOMPARE(token.count(QLatin1Char('.')), 2);
    QCOMPARE(fs.token, std::optional<QString>(token));

    const QList<LoggedRequest> log = m_server->requests();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).method, QByteArray("POST"));
    QCOMPARE(log.at(0).path, QByteArray("/api/login"));
    // The comparison is byte for byte, including the blanks after the colons and the comma, so
    // writing the JSON in another style would fail here.
    QCOMPARE(log.at(0).body.value_or(QByteArray()),
             QByteArray(R"({"username": "admin", "password": "admin"})"));
    QCOMPARE(log.at(0).header("Content-Type"), std::optional<QByteArray>("application/json"));
    // There is no token yet, so neither of the two headers that later carry it may be present, not
    // even with an empty value.
    QVERIFY(!log.at(0).header("X-Auth"));
    QVERIFY(!log.at(0).header("Authorization"));

    // A second log-in replaces the token, and the new one works.
    const QString again = await(fs.connect());
    QCOMPARE(fs.token, std::optional<QString>(again));
    // The root folder is there on an empty server too, so this depends on nothing but the new
    // token being accepted.
    QVERIFY(await(fs.exists(QStringLiteral("/"))));
}

void TestFileServerClient::refusedLogInKeepsTheToken()
{
    FileServerClient fresh(m_server->baseUrl(), userName, QStringLiteral("wrong"));
    const auto refused = thrown<client::HttpStatusError>([&] { await(fresh.connect()); });
    QVERIFY(refused);
    QCOMPARE(refused->statusCode(), 403);
    QCOMPARE(refused->reasonPhrase(), QStringLiteral("Forbidden"));
    // The address is available as a value of its own, so callers need not take it out of the
    // message.
    QCOMPARE(refused->address(), QUrl(m_server->baseUrl() + "/api/login"));
    // Without an earlier token the client stays unconnected after the refusal; the second half of
    // the test covers a client that already had one.
    QVERIFY(!fresh.token);
    QVERIFY(!refused->message().contains(QStringLiteral("wrong")));

    FileServerClient earlier(m_server->baseUrl(), userName, QStringLiteral("wrong"));
    earlier.token = QStringLiteral("a.b.c");
    QVERIFY(thrown<client::HttpStatusError>([&] { await(earlier.connect()); }));
    // A failed attempt to log in again leaves the old token in place, so a session that still
    // works is not lost.
    QCOMPARE(earlier.token, std::optional<QString>(QStringLiteral("a.b.c")));
}

void TestFileServerClient::tokenThatWouldBreakRequestsIsRefused()
{
    // The token goes into a header of every later request: a line break in
    // it would let the server's log-in answer add headers or requests.
    configureAuth(*m_server, QJsonObject{{"login_token_suffix", "\r\nX-Injected: 1"}});
    FileServerClient fs(m_server->baseUrl(), userName, userPassword);
    // The bad value came from the server, so this is a NetworkError. A bad token set by the caller
    // is an InvalidArgumentError instead.
    const auto error = thrown<client::NetworkError>([&] { await(fs.connect()); });
    QVERIFY(error);
    // The message says that the token is the problem but must not quote it.
    QVERIFY2(error->message().contains(QLatin1String("token")), qPrintable(error->message()));
    QVERIFY2(!error->message().contains(QLatin1String("eyJ")), qPrintable(error->message()));
    QVERIFY(!fs.token);

    FileServerClient earlier(m_server->baseUrl(), userName, userPassword);
    earlier.token = QStringLiteral("a.b.c");
    QVERIFY(thrown<client::NetworkError>([&] { await(earlier.connect()); }));
    QCOMPARE(earlier.token, std::optional<QString>(QStringLiteral("a.b.c")));
}

// The rows with a leading underscore call the inner steps directly, which have to make the same
// check as the public operations.
void TestFileServerClient::operationsBeforeConnectAreRefused_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("upload") << 0;
    QTest::newRow("_upload_file") << 1;
    QTest::newRow("_upload_dir") << 2;
    QTest::newRow("download") << 3;
    QTest::newRow("_download_zip") << 4;
    QTest::newRow("delete") << 5;
    QTest::newRow("exists") << 6;
}

void TestFileServerClient::operationsBeforeConnectAreRefused()
{
    QFETCH(int, operation);
    // The local file is there, so a missing source cannot be the reason for the refusal.
    QVERIFY(writeFile(local("a.txt"), "a"));
    FileServerClient fs(m_server->baseUrl(), userName, QStringLiteral("wrong"));
    // A failed log-in does not count either.
    QVERIFY(thrown<client::HttpStatusError>([&] { await(fs.connect()); }));
    // Drops the refused log-in from the log, so that the count of zero below speaks of the
    // operation alone.
    m_server->clearRequests();

    const std::function<void()> run = [&] {
        switch (operation) {
        case 0:
            return await(fs.upload(local("a.txt"), QStringLiteral("a.txt")));
        case 1:
            return await(fs._upload_file(local("a.txt"), QStringLiteral("a.txt")));
        case 2:
            return await(fs._upload_dir(m_local->path(), QStringLiteral("x")));
        case 3:
            return static_cast<void>(await(fs.download(local("out"), QStringLiteral("a.txt"))));
        case 4:
            return static_cast<void>(await(fs._download_zip(local("out"), QStringLiteral("a"))));
        case 5:
            return await(fs.delete_(QStringLiteral("a.txt")));
        default:
            return static_cast<void>(await(fs.exists(QStringLiteral("a.txt"))));
        }
    };
    QVERIFY(thrown<client::MisuseError>(run));
    QCOMPARE(m_server->requests().size(), 0);
    // The refusal comes before the target folder is created, so a misuse leaves no trace on the
    // local disk.
    QVERIFY(!QFileInfo::exists(local("out")));
}

// With both paths absent the local one is named, which fixes the order in which the two are
// checked.
void TestFileServerClient::argumentChecksComeFirst_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("message");
    QTest::newRow("download: both absent") << 0 << "the local path is required";
    QTest::newRow("download: remote absent") << 1 << "the remote path is required";
    QTest::newRow("upload: both absent") << 2 << "the local path is required";
    QTest::newRow("upload: remote absent") << 3 << "the remote path is required";
    QTest::newRow("delete") << 4 << "the path is required";
    QTest::newRow("exists") << 5 << "the path is required";
}

void TestFileServerClient::argumentChecksComeFirst()
{
    QFETCH(int, operation);
    QFETCH(QString, message);
    // Not connected either: the argument check still wins.
    FileServerClient fs(m_server->baseUrl());
    const auto error = thrown<client::InvalidArgumentError>([&] {
        switch (operation) {
        case 0:
            // An absent path is std::nullopt, which is not the same as an empty string.
            return static_cast<void>(await(fs.download(std::nullopt, std::nullopt)));
        case 1:
            return static_cast<void>(await(fs.download(local("x"), std::nullopt)));
        case 2:
            return await(fs.upload(std::nullopt, std::nullopt));
        case 3:
            return await(fs.upload(local("x"), std::nullopt));
        case 4:
            return await(fs.delete_(std::nullopt));
        default:
            return static_cast<void>(await(fs.exists(std::nullopt)));
        }
    });
    QVERIFY(error);
    QCOMPARE(error->message(), message);
    // The local path is valid in two of the rows, but nothing may be created there while the
    // remote one is missing.
    QVERIFY(!QFileInfo::exists(local("x")));
    QCOMPARE(m_server->requests().size(), 0);
}

void TestFileServerClient::downloadFile()
{
    // The size is 307217 bytes, not a multiple of 1024, so the last piece read is a short one and
    // a lost tail would show.
    const QByteArray content = patterned(300 * 1024 + 17);
    QVERIFY(writeFile(remoteFile("docs/report.pdf"), content));
    FileServerClient fs = connectedClient(*m_server);
    m_server->clearRequests();

    // Slashes at the start are dropped, so this asks for docs/report.pdf. A doubled slash inside a
    // path is refused instead, as uncleanRemotePathsAreRefused shows.
    const QString written = await(fs.download(local("out"), QStringLiteral("//docs/report.pdf")));
    // Only the last part of the remote path is used; the folder "docs" is not created locally.
    QCOMPARE(written, local("out") + "/report.pdf");
    QCOMPARE(contentOf(written), content);

    const QList<LoggedRequest> log = m_server->requests();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).method, QByteArray("GET"));
    QCOMPARE(log.at(0).path, QByteArray("/api/raw/docs/report.pdf"));
    // The query is sent for plain files too, since the client does not know beforehand whether the
    // path names a folder.
    QCOMPARE(log.at(0).query, QByteArray("algo=zip"));
    // The order of the header names is checked as well as their presence, with Content-Type after
    // the standard ones.
    QVERIFY2(inOrder(log.at(0).headerNames(), standardNames + QList<QByteArray>{"Content-Type"}),
             log.at(0).headerNames().join(", ").constData());
    QCOMPARE(log.at(0).header("Content-Type"),
             std::optional<QByteArray>("application/octet-stream"));
    // The same token goes out twice, once bare and once with the Bearer prefix.
    QCOMPARE(log.at(0).header("X-Auth"), std::optional<QByteArray>(fs.token->toUtf8()));
    QCOMPARE(log.at(0).header("Authorization"),
             std::optional<QByteArray>("Bearer " + fs.token->toUtf8()));
}

void TestFileServerClient::downloadFolderAsZip()
{
    QVERIFY(writeFile(remoteFile("photos/a.jpg"), "aaa"));
    QVERIFY(writeFile(remoteFile("photos/sub/b.jpg"), "bbb"));
    FileServerClient fs = connectedClient(*m_server);

    const QString written = await(fs.download(local("out"), QStringLiteral("photos")));
    // The client learns from the answer's type that this is an archive and then adds ".zip" to the
    // remote name.
    QCOMPARE(written, local("out") + "/photos.zip");
    // These four bytes open the first entry of a ZIP archive.
    QVERIFY(contentOf(written).startsWith("PK\x03\x04"));

    // A remote path ending in "/" has an empty name: ".zip".
    const QString unnamed = await(fs.download(local("out"), QStringLiteral("photos/")));
    QCOMPARE(unnamed, local("out") + "/.zip");
    QVERIFY(contentOf(unnamed).startsWith("PK\x03\x04"));
}

// The rows pin down the rule: blanks around the value and its capitals are ignored, and what is
// left must begin with "application/zip". So "application/zip-compressed" counts as an archive,
// while "application/x-zip-compressed" does not.
void TestFileServerClient::zipContentType_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("name");
    QTest::newRow("zip") << QByteArray("application/zip") << "data.bin.zip";
    QTest::newRow("blanks and capitals") << QByteArray("  Application/ZIP ") << "data.bin.zip";
    QTest::newRow("with parameter")
        << QByteArray("application/zip; charset=binary") << "data.bin.zip";
    QTest::newRow("longer type") << QByteArray("application/zip-compressed") << "data.bin.zip";
    QTest::newRow("other zip type") << QByteArray("application/x-zip-compressed") << "data.bin";
    QTest::newRow("octet-stream") << QByteArray("application/octet-stream") << "data.bin";
}

void TestFileServerClient::zipContentType()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QString, name);
    QVERIFY(writeFile(remoteFile("data.bin"), "payload"));
    FileServerClient fs = connectedClient(*m_server);
    // Changes the type announced for this one file and nothing else. The bytes stay "payload",
    // which shows that the name depends on the header and not on the content.
    ServerOverride answer;
    answer.pathPrefix = QStringLiteral("/api/raw/data.bin");
    answer.contentType = contentType;
    m_server->addOverride(answer);

    const QString written = await(fs.download(local("out"), QStringLiteral("data.bin")));
    QCOMPARE(written, local("out") + "/" + name);
    QCOMPARE(contentOf(written), QByteArray("payload"));
}

void TestFileServerClient::downloadWithoutContentTypeCreatesNoFile()
{
    QVERIFY(writeFile(remoteFile("data.bin"), "payload"));
    FileServerClient fs = connectedClient(*m_server);
    // The file's name cannot be settled without the header, so the download has to stop before it
    // opens anything.
    configureAuth(*m_server, QJsonObject{{"raw_without_content_type", true}});

    QVERIFY(thrown<client::MissingHeaderError>(
        [&] { await(fs.download(local("out"), QStringLiteral("data.bin"))); }));
    // The target folder is created before the answer is looked at, so it stays behind, empty.
    QVERIFY(QFileInfo(local("out")).isDir());
    // Hidden entries are listed too, so a leftover temporary file that starts with a dot would be
    // found.
    QCOMPARE(QDir(local("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

// A taken name gets "_1", "_2" and so on before its last extension, and the first free number
// wins. "archive.tar.gz" splits into "archive.tar" and ".gz" and becomes "archive.tar_1.gz". A dot
// at the very start does not begin an extension, so ".bashrc" becomes ".bashrc_1".
void TestFileServerClient::downloadNameCollisions_data()
{
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList{} << "docs/report.pdf"
                          << "report.pdf";
    QTest::newRow("report.pdf taken") << QStringList{"report.pdf"} << "docs/report.pdf"
                                      << "report_1.pdf";
    QTest::newRow("two taken") << QStringList{"report.pdf", "report_1.pdf"} << "docs/report.pdf"
                               << "report_2.pdf";
    // The search starts at 1 and takes the gap; it does not continue after the highest number in
    // use.
    QTest::newRow("gap") << QStringList{"report.pdf", "report_2.pdf"} << "docs/report.pdf"
                         << "report_1.pdf";
    QTest::newRow("no extension") << QStringList{"data"} << "data"
                                  << "data_1";
    QTest::newRow("last extension only") << QStringList{"archive.tar.gz"} << "archive.tar.gz"
                                         << "archive.tar_1.gz";
    QTest::newRow("leading dot") << QStringList{".bashrc"} << ".bashrc"
                                 << ".bashrc_1";
    QTest::newRow(".zip of an unnamed folder") << QStringList{".zip"} << "photos/"
                                               << ".zip_1";
    QTest::newRow("folder zip taken") << QStringList{"photos.zip"} << "photos"
                                      << "photos_1.zip";
}

void TestFileServerClient::downloadNameCollisions()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, remote);
    QFETCH(QString, expected);
    // All the remote files are written for every row, with contents that differ from "old", so a
    // new file can be told from one that was there before.
    QVERIFY(writeFile(remoteFile("docs/report.pdf"), "new report"));
    QVERIFY(writeFile(remoteFile("data"), "new data"));
    QVERIFY(writeFile(remoteFile("archive.tar.gz"), "new archive"));
    QVERIFY(writeFile(remoteFile(".bashrc"), "new rc"));
    QVERIFY(writeFile(remoteFile("photos/a.jpg"), "aaa"));
    for (const QString &name : taken)
        QVERIFY(writeFile(local("out/" + name), "old"));
    FileServerClient fs = connectedClient(*m_server);

    const QString written = await(fs.download(local("out"), remote));
    QCOMPARE(written, local("out/" + expected));
    QVERIFY(contentOf(written) != "old");
    // The files that held the names must keep their content: a collision leads to a new name, not
    // to an overwrite.
    for (const QString &name : taken)
        QCOMPARE(contentOf(local("out/" + name)), QByteArray("old"));
}

void TestFileServerClient::downloadOntoDirectoryOfThatNameFails()
{
    QVERIFY(writeFile(remoteFile("docs/report.pdf"), "new report"));
    // A folder now holds the name that the download wants.
    QVERIFY(QDir().mkpath(local("out/report.pdf")));
    FileServerClient fs = connectedClient(*m_server);
    // Only files make the client move on to the next number. A folder under that name is reported
    // as an error that gives its path, and no report_1.pdf appears.
    const auto error = thrown<client::IOError>(
        [&] { await(fs.download(local("out"), QStringLiteral("docs/report.pdf"))); });
    QVERIFY(error);
    QVERIFY2(error->message().contains(local("out/report.pdf")), qPrintable(error->message()));
    QVERIFY(QFileInfo(local("out/report.pdf")).isDir());
    QVERIFY(!QFileInfo::exists(local("out/report_1.pdf")));
}

void TestFileServerClient::downloadIntoMissingFolderCreatesIt()
{
    QVERIFY(writeFile(remoteFile("a.txt"), "a"));
    FileServerClient fs = connectedClient(*m_server);
    // None of the three levels exists, so the parent folders have to be made as well.
    const QString written = await(fs.download(local("x/y/z"), QStringLiteral("a.txt")));
    QCOMPARE(written, local("x/y/z") + "/a.txt");
    QCOMPARE(contentOf(written), QByteArray("a"));
}

void TestFileServerClient::downloadIntoAFileIsRefused()
{
    QVERIFY(writeFile(remoteFile("a.txt"), "a"));
    QVERIFY(writeFile(local("plain"), "i am a file"));
    FileServerClient fs = connectedClient(*m_server);
    // Removes the log-in from the log. The zero at the end then shows that the local path is
    // checked before anything is asked of the server.
    m_server->clearRequests();
    const auto error = thrown<client::FileExistsError>(
        [&] { await(fs.download(local("plain"), QStringLiteral("a.txt"))); });
    QVERIFY(error);
    QCOMPARE(error->message(), QStringLiteral("Local path is not a directory"));
    QCOMPARE(contentOf(local("plain")), QByteArray("i am a file"));
    QCOMPARE(m_server->requests().size(), 0);
}

void TestFileServerClient::downloadStatusErrors_data()
{
    QTest::addColumn<bool>("downloadPermission");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << true << "nothing.txt" << 404 << "Not Found";
    // File Browser's answer to a user without the download permission.
    QTest::newRow("no download permission") << false << "a.txt" << 202 << "Accepted";
}

void TestFileServerClient::downloadStatusErrors()
{
    QFETCH(bool, downloadPermission);
    QFETCH(QString, remote);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QVERIFY(writeFile(remoteFile("a.txt"), "a"));
    // The permission is set before the client logs in, so it is in force for the whole session.
    configureAuth(
        *m_server,
        QJsonObject{{"users", QJsonArray{QJsonObject{
                                  {"username", userName},
                                  {"password", userPassword},
                                  {"perm", QJsonObject{{"download", downloadPermission}}}}}}});
    FileServerClient fs = connectedClient(*m_server);

    const auto error =
        thrown<client::HttpStatusError>([&] { await(fs.download(local("out"), remote)); });
    QVERIFY(error);
    QCOMPARE(error->statusCode(), status);
    QCOMPARE(error->reasonPhrase(), reason);
    QCOMPARE(error->address().toString(), m_server->baseUrl() + "/api/raw/" + remote + "?algo=zip");
    // As with a missing Content-Type, the folder is already there but no file has been opened.
    QVERIFY(QFileInfo(local("out")).isDir());
    QCOMPARE(QDir(local("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestFileServerClient::brokenDownloadLeavesThePartialFile()
{
    QVERIFY(writeFile(remoteFile("big.bin"), patterned(200 * 1024)));
    FileServerClient fs = connectedClient(*m_server);
    ServerOverride cut;
    cut.pathPrefix = QStringLiteral("/api/raw/big.bin");
    // The server breaks off after 5000 of the 204800 bytes.
    cut.closeAfterBytes = 5000;
    m_server->addOverride(cut);

    QVERIFY(thrown<client::NetworkError>(
        [&] { await(fs.download(local("out"), QStringLiteral("big.bin"))); }));
    const QFileInfo partial(local("out/big.bin"));
    QVERIFY(partial.isFile());
    // How much reaches the disk before the break can vary, so the size has just an upper bound and
    // the content is compared with a prefix of that same length.
    QVERIFY(partial.size() <= 5000);
    QCOMPARE(contentOf(partial.filePath()), patterned(200 * 1024).left(partial.size()));
}

// The rows cover what the server may answer to a request for the rest: the missing part, the whole
// new file, or a refusal of the range that leads to a second request. The last row asks for no
// continuation.
void TestFileServerClient::continueAfterACut_data()
{
    QTest::addColumn<bool>("continuePartial");
    // What the server holds once the download was cut: empty for the same
    // file; `sameTime` keeps its modification time (its Last-Modified).
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<bool>("sameTime");
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("requestCount");

    // 153600 bytes of one letter, so any mixture with the patterned original would be noticed.
    const QByteArray changed = QByteArray(150 * 1024, 'c');
    QTest::newRow("the rest is appended") << true << QByteArray() << false << "big.bin" << 1;
    // If-Range names the old Last-Modified: 200 with all of the new file.
    QTest::newRow("changed file is rewritten whole") << true << changed << false << "big.bin" << 1;
    // A shorter file under the same Last-Modified: 416, then all of it.
    QTest::newRow("partial longer than the file: asked again")
        << true << changed.left(1000) << true << "big.bin" << 2;
    QTest::newRow("without continuing a new file is written")
        << false << QByteArray() << false << "big_1.bin" << 1;
}

void TestFileServerClient::continueAfterACut()
{
    QFETCH(bool, continuePartial);
    QFETCH(QByteArray, replacement);
    QFETCH(bool, sameTime);
    QFETCH(QString, written);
    QFETCH(int, requestCount);

    const QByteArray original = patterned(200 * 1024 + 3);
    QVERIFY(writeFile(remoteFile("big.bin"), original));
    QVERIFY(lumatra_swir::testsupport::publishedEarlier(remoteFile("big.bin")));
    FileServerClient fs = connectedClient(*m_server);
    ServerOverride cut;
    cut.pathPrefix = QStringLiteral("/api/raw/");
    // The file has 204803 bytes, and integer division puts the cut at 184322. That is far beyond
    // the 1000 bytes of the shortened file, which makes the requested range impossible there.
    cut.closeAfterBytes = original.size() * 9 / 10;
    // The cut applies to the first download only; the later requests under the same prefix get
    // full answers.
    m_server->addOverride(cut);
    QVERIFY(thrown<client::NetworkError>(
        [&] { await(fs.download(local("out"), QStringLiteral("big.bin"))); }));

    // What arrived stays, with the address and the server's validator beside it.
    const QString partialPath = local("out/big.bin");
    const QString recordPath = partialPath + ".lumatra-resume";
    const qint64 kept = QFileInfo(partialPath).size();
    // At least one byte must have arrived, or there would be nothing to continue and the rest of
    // the test would prove nothing.
    QVERIFY2(kept > 0 && kept <= *cut.closeAfterBytes, QByteArray::number(kept).constData());
    QCOMPARE(contentOf(partialPath), original.left(kept));
    const QList<QByteArray> record = contentOf(recordPath).split('\n');
    QCOMPARE(record.size(), 4); // address, validator, whole size, and the last line's end
    // The size recorded is that of the complete file, 204803, not of the part that was received.
    QCOMPARE(record.at(2), QByteArray::number(original.size()));
    QCOMPARE(record.at(0),
             (m_server->baseUrl() + QStringLiteral("/api/raw/big.bin?algo=zip")).toUtf8());
    // Kept to compare with the If-Range header of the continuing request, which has to repeat it
    // unchanged.
    const QByteArray validator = record.at(1);
    QVERIFY(!validator.isEmpty());

    QByteArray served = original;
    if (!replacement.isEmpty()) {
        // Read before the file is written again, because writing gives it a new modification time.
        const QDateTime before = QFileInfo(remoteFile("big.bin")).lastModified();
        QVERIFY(writeFile(remoteFile("big.bin"), replacement));
        QFile file(remoteFile("big.bin"));
        // The time can be set only on an open file, and this mode opens it without emptying it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // One hour is well above the one-second resolution of Last-Modified, so a changed file
        // surely gets a different value.
        QVERIFY(file.setFileTime(sameTime ? before : before.addSecs(3600),
                                 QFileDevice::FileModificationTime));
        served = replacement;
    }
    // The log-in and the download that was cut are forgotten, so requestCount covers just the
    // second download.
    m_server->clearRequests();

    const QString path =
        await(fs.download(local("out"), QStringLiteral("big.bin"), continuePartial));
    QCOMPARE(path, local("out/") + written);
    // The decisive check: after a 200 the kept bytes must be replaced, and after a partial answer
    // they must be extended. Appending a whole file to the old part would fail here.
    QCOMPARE(contentOf(path), served);
    // The record belongs to an unfinished file and has to go once the file is complete.
    QVERIFY(!QFileInfo::exists(path + ".lumatra-resume"));

    const QList<LoggedRequest> log = m_server->requests();
    QCOMPARE(log.size(), requestCount);
    if (continuePartial) {
        // Offsets start at 0, so the first missing byte has the number of bytes kept: with 184322
        // of them the header reads "bytes=184322-".
        QCOMPARE(log.at(0).header("Range"),
                 std::optional<QByteArray>("bytes=" + QByteArray::number(kept) + "-"));
        QCOMPARE(log.at(0).header("If-Range"), std::optional<QByteArray>(validator));
    } else {
        // A plain download leaves the partial file and its record alone.
        QVERIFY(!log.at(0).header("Range"));
        // The new file went to big_1.bin, so a later call can still continue the old part.
        QCOMPARE(contentOf(partialPath), original.left(kept));
        QVERIFY(QFileInfo::exists(recordPath));
    }
    // A second request asks for all of the file.
    if (requestCount > 1)
        QVERIFY(!log.at(1).header("Range"));
}

void TestFileServerClient::deleteAndExists_data()
{
    QTest::addColumn<bool>("legacy");
    QTest::newRow("current server") << false;
    QTest::newRow("2.25-2.38 server") << true;
}

// Runs the same steps against both kinds of server, so the client has to behave alike with either
// of them.
void TestFileServerClient::deleteAndExists()
{
    QFETCH(bool, legacy);
    TestServer &s = server(legacy);
    reset(s);
    QVERIFY(writeFile(remoteFile("docs/a.txt", legacy), "a"));
    QVERIFY(writeFile(remoteFile("docs/sub/b.txt", legacy), "b"));
    CapturedConsole console;
    FileServerClient fs = connectedClient(s, console.console());

    QVERIFY(await(fs.exists(QStringLiteral("/docs/a.txt"))));
    QVERIFY(await(fs.exists(QStringLiteral("docs"))));
    // A path that is found prints nothing; the console line is kept for the negative answer.
    QCOMPARE(console.lines(), QStringList());

    // A missing file is a normal answer, false, and its status is reported on the console instead
    // of being thrown.
    QVERIFY(!await(fs.exists(QStringLiteral("docs/missing.txt"))));
    QCOMPARE(console.lines(),
             QStringList{"404 Not Found for " + s.baseUrl() + "/api/resources/docs/missing.txt"});

    await(fs.delete_(QStringLiteral("/docs/a.txt")));
    QVERIFY(!QFileInfo::exists(remoteFile("docs/a.txt", legacy)));
    QVERIFY(!await(fs.exists(QStringLiteral("docs/a.txt"))));

    // The folder still holds sub/b.txt, so this shows that a deletion takes the contents along.
    await(fs.delete_(QStringLiteral("docs")));
    QVERIFY(!QFileInfo::exists(remoteFile("docs", legacy)));

    // Deleting what is not there is an error, unlike asking whether it is there.
    const auto missing =
        thrown<client::HttpStatusError>([&] { await(fs.delete_(QStringLiteral("docs"))); });
    QVERIFY(missing);
    QCOMPARE(missing->statusCode(), 404);
    QCOMPARE(missing->address().toString(), s.baseUrl() + "/api/resources/docs");

    // The log-in is skipped because it goes to another path and carries no token headers.
    for (const LoggedRequest &request : s.requests()) {
        if (request.path == "/api/login")
            continue;
        QVERIFY2(request.path.startsWith("/api/resources/"), request.path.constData());
        QVERIFY(inOrder(request.headerNames(), standardNames));
    }
}

void TestFileServerClient::existsOnUnreachableServerFails()
{
    // The system picks a free port for the probe. Closing the probe leaves a port that was valid a
    // moment ago and now refuses connections.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    } // closed: nothing listens there any more
    CapturedConsole console;
    FileServerClient fs(QStringLiteral("https://127.0.0.1:%1").arg(port), QString(), QString(),
                        false, QString(), {}, console.console());
    // Set by hand, since a log-in cannot succeed here and the operation would otherwise stop at
    // the check for a token.
    fs.token = QStringLiteral("a.b.c");
    // An unreachable server says nothing about the file, so the result must be an error and not
    // false. A caller that took it for "missing" could act wrongly.
    QVERIFY(thrown<client::NetworkError>([&] { await(fs.exists(QStringLiteral("a.txt"))); }));
    QCOMPARE(console.lines(), QStringList());
}

void TestFileServerClient::uncleanRemotePathsAreRefused_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("delete") << 0;
    QTest::newRow("exists") << 1;
    QTest::newRow("download") << 2;
    QTest::newRow("upload") << 3;
}

void TestFileServerClient::uncleanRemotePathsAreRefused()
{
    QFETCH(int, operation);
    // Current servers redirect "docs//old.txt" to "docs/old.txt"; older ones
    // serve "docs/old.txt" under it. Either way the path is not the one given.
    QVERIFY(writeFile(remoteFile("docs/old.txt"), "old"));
    QVERIFY(writeFile(local("new.txt"), "new"));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    m_server->clearRequests();
    // The doubled slash lies inside the path; slashes at the start are accepted, as in
    // downloadFile.
    const QString unclean = QStringLiteral("docs//old.txt");
    const auto error = thrown<client::InvalidArgumentError>([&] {
        switch (operation) {
        case 0:
            return await(fs.delete_(unclean));
        case 1:
            return static_cast<void>(await(fs.exists(unclean)));
        case 2:
            return static_cast<void>(await(fs.download(local("out"), unclean)));
        default:
            return await(fs.upload(local("new.txt"), unclean, true));
        }
    });
    QVERIFY(error);
    QVERIFY2(error->message().contains(unclean), qPrintable(error->message()));
    // The check is made by the client alone, so the outcome does not depend on how the server
    // treats such a path.
    QCOMPARE(m_server->requests().size(), 0);
    QCOMPARE(contentOf(remoteFile("docs/old.txt")), QByteArray("old"));
}

// Names are sent as UTF-8 with percent signs, and the slashes between folders stay as they are. A
// percent sign in the name is data: "50%25.txt" is sent as "50%2525.txt", not taken as already
// encoded. In the same way "ü" becomes "%C3%BC".
void TestFileServerClient::namesRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("blanks") << "my docs/a b.txt" << QByteArray("my%20docs/a%20b.txt");
    QTest::newRow("question mark") << "what?.txt" << QByteArray("what%3F.txt");
    QTest::newRow("number sign") << "#1/#2.txt" << QByteArray("%231/%232.txt");
    QTest::newRow("percent") << "100%/50%25.txt" << QByteArray("100%25/50%2525.txt");
    QTest::newRow("non-ASCII") << QStringLiteral("Grüße/\u65e5\u672c.txt")
                               << QByteArray("Gr%C3%BC%C3%9Fe/%E6%97%A5%E6%9C%AC.txt");
}

void TestFileServerClient::namesRoundTrip()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, encoded);
#ifdef Q_OS_WIN
    if (name.contains(QLatin1Char('?')))
        QSKIP("'?' cannot be part of a Windows file name, so neither the local file nor the "
              "server's copy can be named so here");
#endif
    const QByteArray content = "content of " + name.toUtf8();
    QVERIFY(writeFile(local("up/file"), content));
    CapturedConsole console;
    FileServerClient fs = connectedClient(*m_server, console.console());
    m_server->clearRequests();

    // The local file is simply called "file", so the remote name can come only from the argument.
    await(fs.upload(local("up/file"), name));
    // Looks at the server's disk, where the decoded name must appear. Two mistakes that cancel out
    // between upload and download would otherwise go unnoticed.
    QCOMPARE(contentOf(remoteFile(name)), content);
    QVERIFY(await(fs.exists(name)));
    const QString written = await(fs.download(local("down"), name));
    QCOMPARE(QFileInfo(written).fileName(), QFileInfo(name).fileName());
    QCOMPARE(contentOf(written), content);
    await(fs.delete_(name));
    QVERIFY(!QFileInfo::exists(remoteFile(name)));

    QList<QByteArray> paths;
    for (const LoggedRequest &request : m_server->requests())
        paths.append(request.method + ' ' + request.path);
    // All five requests use the same encoded form. The upload needs one PATCH, as the content is
    // short.
    const QList<QByteArray> expected{"POST /api/tus/" + encoded, "PATCH /api/tus/" + encoded,
                                     "GET /api/resources/" + encoded, "GET /api/raw/" + encoded,
                                     "DELETE /api/resources/" + encoded};
    QCOMPARE(paths, expected);
}

// A certificate file replaces the trust store and also overrides the insecure flag. So the trusted
// server fails when another certificate is given, and the untrusted one fails with the authority's
// certificate even though insecure is set.
void TestFileServerClient::tlsRules_data()
{
    QTest::addColumn<bool>("untrustedServer");
    QTest::addColumn<bool>("insecure");
    QTest::addColumn<QString>("certFile");
    QTest::addColumn<bool>("works");
    const QString ca = testsupport::caCertificatePath();
    const QString selfSigned = testsupport::untrustedCertificatePath();
    QTest::newRow("trusted server") << false << false << QString() << true;
    QTest::newRow("untrusted server") << true << false << QString() << false;
    QTest::newRow("untrusted server, insecure") << true << true << QString() << true;
    QTest::newRow("untrusted server, its certificate as cert_file")
        << true << false << selfSigned << true;
    QTest::newRow("cert_file wins over insecure") << true << true << ca << false;
    QTest::newRow("cert_file instead of the trust store") << false << false << selfSigned << false;
    QTest::newRow("cert_file of the right authority") << false << false << ca << true;
}

void TestFileServerClient::tlsRules()
{
    QFETCH(bool, untrustedServer);
    QFETCH(bool, insecure);
    QFETCH(QString, certFile);
    QFETCH(bool, works);
    if (testsupport::runningUnderWine() && untrustedServer && !insecure && certFile.isEmpty())
        QSKIP("Wine's Schannel accepts any certificate when it checks it on its own");
    std::unique_ptr<TestServer> untrusted;
    // The untrusted server is started just for the rows that need it and stops at the end of the
    // row.
    if (untrustedServer) {
        TestServer::Options options;
        options.untrusted = true;
        untrusted = std::make_unique<TestServer>(options);
    }
    // Its root is not cleared by init(), but a newly started server has no files from earlier
    // rows.
    TestServer &s = untrustedServer ? *untrusted : *m_server;
    QVERIFY(writeFile(s.root() + "/a.txt", "a"));

    CapturedConsole console;
    FileServerClient fs(certFile.isEmpty() ? s.baseUrl() : s.localhostUrl(), userName, userPassword,
                        insecure, certFile, {}, console.console());
    QVERIFY(writeFile(local("up.txt"), "up"));
    if (!works) {
        QVERIFY(thrown<client::NetworkError>([&] { await(fs.connect()); }));
        // The handshake fails before the user name and password are sent, so there can be no
        // token.
        QVERIFY(!fs.token);
        // Every operation keeps the same rule.
        fs.token = QStringLiteral("a.b.c");
        // With a token in place these calls get past the connection check, and the error has to
        // come from TLS itself.
        QVERIFY(thrown<client::NetworkError>(
            [&] { await(fs.download(local("out"), QStringLiteral("a.txt"))); }));
        QVERIFY(thrown<client::NetworkError>(
            [&] { await(fs.upload(local("up.txt"), QStringLiteral("up.txt"))); }));
        // Checked on the disk: the error alone would not show that no data had arrived.
        QVERIFY(!QFileInfo::exists(s.root() + "/up.txt"));
        return;
    }
    await(fs.connect());
    QVERIFY(await(fs.exists(QStringLiteral("a.txt"))));
    // The operations after the log-in are run too, since each opens or reuses a connection under
    // the same rules.
    QCOMPARE(contentOf(await(fs.download(local("out"), QStringLiteral("a.txt")))), QByteArray("a"));
    await(fs.upload(local("up.txt"), QStringLiteral("up.txt")));
    QCOMPARE(contentOf(s.root() + "/up.txt"), QByteArray("up"));
}

void TestFileServerClient::unusableCertificateFileSendsNothing_data()
{
    QTest::addColumn<QString>("certFile");
    // This file is not created, while notes.txt exists but holds no certificate. Both cases have
    // to end alike.
    QTest::newRow("missing") << "missing.pem";
    QTest::newRow("not PEM") << "notes.txt";
}

void TestFileServerClient::unusableCertificateFileSendsNothing()
{
    QFETCH(QString, certFile);
    QVERIFY(writeFile(local("notes.txt"), "no certificate here\n"));
    FileServerClient fs(m_server->baseUrl(), userName, userPassword, false, local(certFile));
    // A MisuseError, not a NetworkError: the fault lies in the caller's settings. Falling back to
    // the trust store would silently drop the restriction that was asked for.
    const auto error = thrown<client::MisuseError>([&] { await(fs.connect()); });
    QVERIFY(error);
    QVERIFY2(error->message().contains(local(certFile)), qPrintable(error->message()));
    fs.token = QStringLiteral("a.b.c");
    // The second call is refused as well, so the failed load is not forgotten after the first
    // error.
    QVERIFY(thrown<client::MisuseError>([&] { await(fs.exists(QStringLiteral("a.txt"))); }));
    QCOMPARE(m_server->requests().size(), 0);
}

void TestFileServerClient::requestTimeLimit()
{
    QVERIFY(writeFile(remoteFile("a.txt"), "a"));
    client::ClientLimits limits;
    // The whole request gets 300 ms, while connecting may take 30 s. A timeout here therefore
    // comes from the first value.
    limits.request = {300ms, 30s};
    FileServerClient fs = connectedClient(*m_server, limits);
    ServerOverride slow;
    slow.pathPrefix = QStringLiteral("/api/");
    // Three seconds, ten times the limit, so a slow machine does not blur the result.
    slow.delaySeconds = 3;
    slow.times = 3;
    // Added after the log-in, because the prefix "/api/" would match and delay that request too.
    m_server->addOverride(slow);

    QVERIFY(thrown<client::TimeoutError>([&] { await(fs.exists(QStringLiteral("a.txt"))); }));
    QVERIFY(thrown<client::TimeoutError>([&] { await(fs.delete_(QStringLiteral("a.txt"))); }));
}

void TestFileServerClient::connectionTimeLimit()
{
    // Takes the connection, never speaks TLS: the handshake hangs.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    client::ClientLimits limits;
    // The order of the values is reversed in size compared with requestTimeLimit: at 60 s the
    // whole limit is out of reach, and just the 300 ms for connecting can end the call.
    limits.request = {60s, 300ms};
    // Downloads have no whole limit, so without a connection limit this one could hang here.
    limits.download = {0ms, 300ms};
    FileServerClient fs(QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()), QString(),
                        QString(), false, QString(), limits);
    fs.token = QStringLiteral("a.b.c");
    QVERIFY(thrown<client::TimeoutError>([&] { await(fs.exists(QStringLiteral("a.txt"))); }));
    QVERIFY(thrown<client::TimeoutError>([&] { await(fs.delete_(QStringLiteral("a.txt"))); }));
    QVERIFY(thrown<client::TimeoutError>(
        [&] { await(fs.download(local("out"), QStringLiteral("a.txt"))); }));
    QCOMPARE(QDir(local("out")).entryList(QDir::Files), QStringList());
}

void TestFileServerClient::logInTimeLimit()
{
    client::ClientLimits limits;
    // The log-in has limits of its own. Zero leaves connecting without a separate limit, but the
    // 300 ms still cover the entire request.
    limits.login = {300ms, 0ms};
    FileServerClient fs(m_server->baseUrl(), userName, userPassword, false, QString(), limits);
    fs.token = QStringLiteral("a.b.c");
    ServerOverride slow;
    slow.pathPrefix = QStringLiteral("/api/login");
    slow.delaySeconds = 3;
    m_server->addOverride(slow);
    QVERIFY(thrown<client::TimeoutError>([&] { await(fs.connect()); }));
    // A log-in that timed out counts as failed, so the earlier token is kept.
    QCOMPARE(fs.token, std::optional<QString>(QStringLiteral("a.b.c")));
}

void TestFileServerClient::downloadInactivityLimit_data()
{
    QTest::addColumn<double>("interval"); // between the body's pieces
    QTest::addColumn<int>("pieceBytes");
    QTest::addColumn<bool>("cut");
    // Slower in all than both limits (2 s), but never quiet for as long.
    QTest::newRow("a byte every 200 ms") << 0.2 << 1 << false;
    // The first five of the ten bytes arrive, then 3 s of silence exceed the limit of 1 s.
    QTest::newRow("quiet for 3 s after 5 bytes") << 3.0 << 5 << true;
}

void TestFileServerClient::downloadInactivityLimit()
{
    QFETCH(double, interval);
    QFETCH(int, pieceBytes);
    QFETCH(bool, cut);
    const QByteArray content = "0123456789";
    QVERIFY(writeFile(remoteFile("slow.txt"), content));
    client::ClientLimits limits;
    // No whole limit, 30 s to connect, and 1 s without movement. Each byte that arrives starts the
    // last one again.
    limits.download = {0s, 30s, 1s};
    // The other requests' whole limit, shorter than the slow download takes:
    // a download that still moves is never cut, however long it takes.
    limits.request = {1s, 30s};
    FileServerClient fs = connectedClient(*m_server, limits);
    ServerOverride slow;
    slow.pathPrefix = QStringLiteral("/api/raw/slow.txt");
    // The interval and the size of the pieces together set the pace at which the server sends the
    // body.
    slow.trickleSeconds = interval;
    slow.trickleBytes = pieceBytes;
    m_server->addOverride(slow);

    if (!cut) {
        const QString written = await(fs.download(local("out"), QStringLiteral("slow.txt")));
        QCOMPARE(contentOf(written), content);
        return;
    }
    // The client has to give up during the pause, although the server would go on and send the
    // rest.
    const auto error = thrown<client::TimeoutError>(
        [&] { await(fs.download(local("out"), QStringLiteral("slow.txt"))); });
    QVERIFY(error);
    // The message ends with the full address including the query, so the reader can tell which
    // transfer stalled.
    const QString ending = " (" + m_server->baseUrl() + "/api/raw/slow.txt?algo=zip)";
    QVERIFY2(error->message().endsWith(ending), qPrintable(error->message()));
    // What arrived before the pause, "01234", stays on the disk, as after a broken connection.
    QCOMPARE(contentOf(local("out/slow.txt")), content.left(pieceBytes));
}

// No GUI is needed. The macro starts a QCoreApplication, whose event loop drives the client's
// requests, and runs the slots in the order of their declaration.
QTEST_GUILESS_MAIN(TestFileServerClient)
#include "tst_fileserverclient.moc"
