// The HTTP rules of the file-server client's operations against a canned
// server on a real loopback socket: unsafe headers, redirects, status errors,
// failures of the transport as the client's errors, and answer bodies that
// are passed over.

#include "clienttesting.h"

#include "support/cannedserver.h"
#include "support/scopedenvironment.h"
#include "support/testproxy.h"
#include "support/testserver.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <optional>

using namespace clienttesting;
using testsupport::CannedServer;
using testsupport::withLength;

namespace {

// The data tables store these as int, because their columns are of that type. Two tests below use
// bare numbers instead, and the numbering is not shared: 3 is Upload here and in
// unsafeHeadersAreNeverSent, but the log-in in missingReasonPhrase.
enum Operation
{
    Delete,
    Exists,
    Download,
    Upload,
    LogIn
};

} // namespace

// Qt Test runs each slot once for every row of the slot with the same name plus "_data". Every row
// builds its own server and client as locals, so no answers, tokens or request logs carry over
// from one row to the next.
class TestClientHttp : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this by its name, once, before the first test.
    void initTestCase();
    void everyOperationGoesThroughTheProxy_data();
    void everyOperationGoesThroughTheProxy();
    void unsafeHeadersAreNeverSent_data();
    void unsafeHeadersAreNeverSent();
    void transferFailures_data();
    void transferFailures();
    void downloadRedirects_data();
    void downloadRedirects();
    void tokenNeverFollowsARedirectElsewhere();
    void redirectsNeverChangeTheMethod_data();
    void redirectsNeverChangeTheMethod();
    void missingReasonPhrase_data();
    void missingReasonPhrase();
    void discardedBodies_data();
    void discardedBodies();
};

// The proxy test talks to a TLS server whose certificate comes from the test authority. Without
// this step its log-in would fail in the handshake, before any proxy rule could be checked.
void TestClientHttp::initTestCase()
{
    testsupport::trustTestCertificateAuthority();
}

// Both rows set https_proxy. The second also lists the server's address in no_proxy, which has to
// win.
void TestClientHttp::everyOperationGoesThroughTheProxy_data()
{
    QTest::addColumn<bool>("bypassed");
    QTest::newRow("https_proxy") << false;
    QTest::newRow("no_proxy names the server") << true;
}

// Behind a company proxy the log-in, the upload's creation and chunks, the
// download, the existence test and the deletion all go through it.
void TestClientHttp::everyOperationGoesThroughTheProxy()
{
    QFETCH(bool, bypassed);
    testsupport::TestServer server;
    testsupport::TestProxy proxy;
    testsupport::ScopedEnvironment environment;
    // Clearing comes before setting. Variables inherited from the machine that runs the tests
    // could otherwise send requests elsewhere or bypass the proxy.
    testsupport::clearProxyEnvironment(environment);
    environment.set("https_proxy", proxy.url().toUtf8());
    if (bypassed)
        environment.set("no_proxy", "127.0.0.1");
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("up.bin")), patterned(100000)));

    // The client is built after the environment is complete, so the result does not depend on when
    // the client reads the variables.
    client::FileServerClient fs(server.baseUrl(), userName, userPassword);
    await(fs.connect());
    await(fs.upload(local.filePath(QStringLiteral("up.bin")), QStringLiteral("up.bin")));
    const QString written =
        await(fs.download(local.filePath(QStringLiteral("down")), QStringLiteral("up.bin")));
    // The round trip compares all 100000 bytes, which shows that the tunnel passes the data on
    // unchanged in both directions.
    QCOMPARE(contentOf(written), patterned(100000));
    QVERIFY(await(fs.exists(QStringLiteral("up.bin"))));
    await(fs.delete_(QStringLiteral("up.bin")));

    QList<QByteArray> methods;
    // A set, because several requests may arrive over one connection: six requests over two
    // connections must count as two.
    QSet<int> connections;
    for (const testsupport::LoggedRequest &request : server.requests()) {
        methods.append(request.method);
        connections.insert(request.connection);
    }
    // In order: log-in, creation of the upload, its single chunk, download, existence test,
    // deletion. The existence test is a GET, not a HEAD.
    QCOMPARE(methods, (QList<QByteArray>{"POST", "POST", "PATCH", "GET", "GET", "DELETE"}));
    // Each connection the server saw is a tunnel through the proxy (the
    // operations share them as they share connections without a proxy).
    const QList<testsupport::ProxiedRequest> proxied = proxy.requests();
    // The count works both ways. Fewer tunnels than connections would mean that some request went
    // around the proxy, and in the bypassed row a single entry would mean that no_proxy was
    // ignored.
    QCOMPARE(proxied.size(), bypassed ? 0 : connections.size());
    for (const testsupport::ProxiedRequest &request : proxied) {
        QCOMPARE(request.method, QByteArray("CONNECT"));
        // A CONNECT names just the host and port. The paths and the token travel inside the
        // encrypted tunnel.
        QCOMPARE(request.target, QStringLiteral("127.0.0.1:%1").arg(server.port()));
    }
}

void TestClientHttp::unsafeHeadersAreNeverSent_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("delete") << 0;
    QTest::newRow("exists") << 1;
    QTest::newRow("download") << 2;
    QTest::newRow("upload") << 3;
}

void TestClientHttp::unsafeHeadersAreNeverSent()
{
    QFETCH(int, operation);
    CannedServer server;
    // A success stands ready, so a request that was sent in spite of the bad token would end
    // without an error and fail the test below.
    server.answers = {{withLength("HTTP/1.1 200 OK", "")}};
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("up.txt")), "up"));
    client::FileServerClient fs(server.url());
    // A token with a line break would smuggle a header into the request.
    fs.token = QStringLiteral("a.b.c\r\nX-Evil: 1");
    // The branches must agree on one return type for the lambda, so the results of exists and
    // download are cast to void to match delete_ and upload.
    const auto error = thrown<client::InvalidArgumentError>([&] {
        switch (operation) {
        case 0:
            return await(fs.delete_(QStringLiteral("x")));
        case 1:
            return static_cast<void>(await(fs.exists(QStringLiteral("x"))));
        case 2:
            return static_cast<void>(await(fs.download(local.path(), QStringLiteral("x"))));
        default:
            return await(
                fs.upload(local.filePath(QStringLiteral("up.txt")), QStringLiteral("up.txt")));
        }
    });
    QVERIFY(error);
    // Header values may be secrets (the token): never part of the message.
    QVERIFY2(!error->message().contains(QLatin1String("a.b.c")), qPrintable(error->message()));
    // A connection that was opened but not yet accepted would still count as zero, so pending
    // events are handled before the counters are read.
    QCoreApplication::processEvents();
    QCOMPARE(server.connections, 0);
    QCOMPARE(server.requests.size(), 0);
}

// What goes wrong below HTTP reaches the caller as the client's errors, with
// the transport's message, which names the request's address.
void TestClientHttp::transferFailures_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("silent"); // the server never answers (else: not HTTP)
    QTest::addColumn<bool>("whole");  // the whole limit ends it (else: nothing moving)
    // The path, and for downloads the query, that the error message has to end with. For uploads
    // it is the address of the chunk.
    QTest::addColumn<QString>("path");

    QTest::newRow("download, malformed answer")
        << int(Download) << false << false << "/api/raw/x?algo=zip";
    QTest::newRow("upload, malformed answer") << int(Upload) << false << false << "/api/tus/up.txt";
    QTest::newRow("delete, malformed answer")
        << int(Delete) << false << false << "/api/resources/x";
    QTest::newRow("exists, malformed answer")
        << int(Exists) << false << false << "/api/resources/x";
    QTest::newRow("log-in, malformed answer") << int(LogIn) << false << false << "/api/login";
    QTest::newRow("exists, time limit") << int(Exists) << true << true << "/api/resources/x";
    // Downloads and uploads have no whole limit, but a transfer that no
    // longer moves ends after the inactivity limit.
    QTest::newRow("download, stalled") << int(Download) << true << false << "/api/raw/x?algo=zip";
    QTest::newRow("upload, stalled chunk") << int(Upload) << true << false << "/api/tus/up.txt";
}

// A row's two flags choose the failure and the message. Not silent: the answer cannot be parsed as
// HTTP. Silent and whole: the limit on the entire request runs out. Silent and not whole: the
// limit on a transfer without movement runs out.
void TestClientHttp::transferFailures()
{
    using namespace std::chrono_literals;
    QFETCH(int, operation);
    QFETCH(bool, silent);
    QFETCH(bool, whole);
    QFETCH(QString, path);
    CannedServer server;
    // There is no status line in this text, so the transport has to reject it before any HTTP
    // status exists.
    CannedServer::Answer answer{"garbage\r\n\r\n"};
    answer.silent = silent;
    // An upload fails at its chunk, after the creation.
    if (operation == Upload)
        server.answers.append({withLength("HTTP/1.1 201 Created", "")});
    // For an upload this is the second answer and meets the PATCH; for the other operations it is
    // the first.
    server.answers.append(answer);
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("up.txt")), "up"));
    CapturedConsole console;
    client::ClientLimits limits;
    // The values are the whole limit, the connection limit and, for transfers, the inactivity
    // limit; zero switches a limit off. The 300 ms given here is therefore the one limit that can
    // end a silent row quickly.
    limits.request = {300ms, 30s};
    limits.download = {0ms, 0ms, 300ms};
    limits.upload = {0ms, 0ms, 300ms};
    client::FileServerClient fs(server.url(), QStringLiteral("u"), QStringLiteral("p"), false,
                                QString(), limits, console.console());
    fs.token = QStringLiteral("a.b.c");
    // Kept as a callable because the expected error type is a template argument and has to be
    // chosen after the operation is known.
    const auto run = [&] {
        switch (operation) {
        case Delete:
            return await(fs.delete_(QStringLiteral("x")));
        case Exists:
            return static_cast<void>(await(fs.exists(QStringLiteral("x"))));
        case Download:
            return static_cast<void>(await(fs.download(local.path(), QStringLiteral("x"))));
        case Upload:
            return await(
                fs.upload(local.filePath(QStringLiteral("up.txt")), QStringLiteral("up.txt")));
        default:
            return static_cast<void>(await(fs.connect()));
        }
    };
    const QString address = server.url() + path;
    // A TimeoutError converts to a NetworkError, so one variable serves both branches while the
    // silent rows still demand the narrower type.
    std::optional<client::NetworkError> error;
    if (silent)
        error = thrown<client::TimeoutError>(run);
    else
        error = thrown<client::NetworkError>(run);
    QVERIFY(error);
    if (whole) {
        QCOMPARE(error->message(), "The request to " + address + " timed out");
    } else {
        // The transport's reason, then the address.
        const QString ending = " (" + address + ")";
        // The size check rejects a message that consists of the address alone: some reason has to
        // stand in front of it.
        QVERIFY2(error->message().endsWith(ending) && error->message().size() > ending.size(),
                 qPrintable(error->message()));
    }
    // A failed upload must not announce its success. For the other operations this holds
    // trivially.
    QCOMPARE(console.lines().count(QStringLiteral("File upload completed")), 0);
}

// The column "failure" is the status the caller should see, or 0 when the download should succeed.
// Ten redirects are followed; the eleventh is not, and its own 301 becomes the error.
void TestClientHttp::downloadRedirects_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("elsewhere");
    QTest::addColumn<int>("failure");
    QTest::newRow("one, on the same server") << 1 << false << 0;
    QTest::newRow("ten") << 10 << false << 0;
    QTest::newRow("eleven") << 11 << false << 301;
    QTest::newRow("to another server") << 1 << true << 302;
}

void TestClientHttp::downloadRedirects()
{
    QFETCH(int, hops);
    QFETCH(bool, elsewhere);
    QFETCH(int, failure);
    CannedServer server;
    CannedServer other;
    // With ten hops the answers point to hop0 up to hop9 and the payload comes eleventh. The
    // same-server redirects give a path without a host, which the client has to resolve against
    // the current address.
    for (int i = 0; i < hops; ++i) {
        const QByteArray location = elsewhere ? other.url().toLatin1() + "/api/raw/x"
                                              : "/api/raw/hop" + QByteArray::number(i);
        server.answers.append(
            {withLength(elsewhere ? "HTTP/1.1 302 Found" : "HTTP/1.1 301 Moved Permanently",
                        "<a>moved</a>", "Location: " + location + "\r\n")});
    }
    // Queued in the failing rows too: a client that followed the eleventh redirect would get this
    // payload and no error would be thrown.
    server.answers.append(
        {withLength("HTTP/1.1 200 OK", "payload", "Content-Type: application/octet-stream\r\n")});
    QTemporaryDir local;
    client::FileServerClient fs(server.url());
    fs.token = QStringLiteral("a.b.c");

    if (failure == 0) {
        const QString written = await(fs.download(local.path(), QStringLiteral("x")));
        // The local name comes from the path that was asked for, not from the redirect's target:
        // "x", not "hop9".
        QCOMPARE(written, local.filePath(QStringLiteral("x")));
        QCOMPARE(contentOf(written), QByteArray("payload"));
        // One request for each redirect plus the one that gets the payload, so ten hops make
        // eleven requests, all on the same connection.
        QCOMPARE(server.requests.size(), hops + 1);
        QVERIFY(server.requests.last().startsWith("GET /api/raw/hop"));
        QCOMPARE(server.connections, 1);
        return;
    }
    const auto error = thrown<client::HttpStatusError>(
        [&] { await(fs.download(local.path(), QStringLiteral("x"))); });
    QVERIFY(error);
    QCOMPARE(error->statusCode(), failure);
    QCOMPARE(other.requests.size(), 0);
    // The redirect has a body of its own, and that must not be saved as if it were the file.
    QCOMPARE(QDir(local.path()).entryList(QDir::Files), QStringList());
}

void TestClientHttp::tokenNeverFollowsARedirectElsewhere()
{
    CannedServer server;
    CannedServer other;
    // Builds an answer that points to the second server, with the given status line and an empty
    // body.
    const auto elsewhere = [&](const QByteArray &status) {
        return CannedServer::Answer{
            withLength(status, "", "Location: " + other.url().toLatin1() + "/x\r\n")};
    };
    // Redirects that would keep the method, and so the token and password.
    server.answers = {elsewhere("HTTP/1.1 302 Found"), elsewhere("HTTP/1.1 307 Temporary Redirect"),
                      elsewhere("HTTP/1.1 308 Permanent Redirect")};
    // If the log-in were followed, this body would be taken as the new token and the comparison of
    // fs.token would show it.
    other.answers = {{withLength("HTTP/1.1 200 OK", "t.o.k")}};
    client::FileServerClient fs(server.url(), QStringLiteral("u"), QStringLiteral("p"));
    fs.token = QStringLiteral("a.b.c");
    // Refused by the redirect rule: the redirect is the answer.
    const auto test =
        thrown<client::HttpStatusError>([&] { await(fs.exists(QStringLiteral("x"))); });
    QVERIFY(test);
    QCOMPARE(test->statusCode(), 302);
    const auto deletion =
        thrown<client::HttpStatusError>([&] { await(fs.delete_(QStringLiteral("x"))); });
    QVERIFY(deletion);
    QCOMPARE(deletion->statusCode(), 307);
    const auto login = thrown<client::HttpStatusError>([&] { await(fs.connect()); });
    QVERIFY(login);
    QCOMPARE(login->statusCode(), 308);
    QCOMPARE(fs.token, std::optional<QString>(QStringLiteral("a.b.c")));
    QCOMPARE(other.requests.size(), 0);
    // One request for each operation: a refused redirect is not tried again.
    QCOMPARE(server.requests.size(), 3);
}

void TestClientHttp::redirectsNeverChangeTheMethod_data()
{
    QTest::addColumn<bool>("login");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("followed");
    for (const int status : {301, 302, 303, 307, 308}) {
        // HTTP lets a client turn a POST into a GET after 301 or 302, and 303 asks for a GET. Only
        // 307 and 308 promise to keep the method, so only these are followed for a log-in or a
        // deletion.
        const bool followed = status == 307 || status == 308;
        QTest::addRow("delete, %d", status) << false << status << followed;
        QTest::addRow("log-in, %d", status) << true << status << followed;
    }
}

void TestClientHttp::redirectsNeverChangeTheMethod()
{
    QFETCH(bool, login);
    QFETCH(int, status);
    QFETCH(bool, followed);
    CannedServer server;
    const QByteArray moved = login ? "/api/login2" : "/api/resources/moved";
    // What a GET to the new address would get: a success, had the method changed.
    server.answers = {{withLength("HTTP/1.1 " + QByteArray::number(status) + " Moved", "",
                                  "Location: " + moved + "\r\n")},
                      {withLength(login ? "HTTP/1.1 200 OK" : "HTTP/1.1 204 No Content",
                                  login ? "t.o.k" : "", "Content-Type: text/plain\r\n")}};
    client::FileServerClient fs(server.url(), QStringLiteral("u"), QStringLiteral("p"));
    fs.token = QStringLiteral("a.b.c");
    const QByteArray method = login ? "POST" : "DELETE";
    const QString address = server.url() + (login ? "/api/login" : "/api/resources/x");
    const auto run = [&] {
        if (login)
            await(fs.connect());
        else
            await(fs.delete_(QStringLiteral("x")));
    };

    if (followed) {
        const auto unexpected = thrown<client::Error>(run);
        // The caught error's text goes into the failure report, which tells more than an uncaught
        // exception would.
        QVERIFY2(!unexpected, unexpected ? unexpected->what() : "");
        QCOMPARE(server.requests.size(), 2);
        // The blank after the path makes the match exact, so a longer path that merely starts with
        // the same characters is not accepted.
        QVERIFY2(server.requests.at(1).startsWith(method + ' ' + moved + ' '),
                 server.requests.at(1).constData());
        if (login) {
            // The body must be sent again in full. A repeated POST without it would reach the new
            // address with no user name or password.
            QVERIFY(server.requests.at(1).endsWith(R"({"username": "u", "password": "p"})"));
            QCOMPARE(fs.token, std::optional<QString>(QStringLiteral("t.o.k")));
        }
        return;
    }
    const auto error = thrown<client::HttpStatusError>(run);
    QVERIFY(error);
    QCOMPARE(error->statusCode(), status);
    // The error names the address that was asked, not the one in the Location header.
    QCOMPARE(error->address().toString(), address);
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(fs.token, std::optional<QString>(QStringLiteral("a.b.c")));
}

void TestClientHttp::missingReasonPhrase_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("delete") << 0;
    QTest::newRow("exists") << 1;
    QTest::newRow("download") << 2;
    QTest::newRow("log-in") << 3;
}

void TestClientHttp::missingReasonPhrase()
{
    QFETCH(int, operation);
    // As over HTTP/2, which has no reason phrases: the standard one stands in.
    CannedServer server;
    // The status line ends after the blank that follows 404, so its reason phrase is empty.
    server.answers = {{withLength("HTTP/1.1 404 ", "")}};
    CapturedConsole console;
    client::FileServerClient fs(server.url(), QStringLiteral("u"), QStringLiteral("p"), false,
                                QString(), {}, console.console());
    fs.token = QStringLiteral("a.b.c");
    QTemporaryDir local;
    std::optional<client::HttpStatusError> error;
    // A plain try block, because the operations differ: exists treats 404 as the answer false and
    // throws nothing, while the others raise an HttpStatusError.
    try {
        switch (operation) {
        case 0:
            await(fs.delete_(QStringLiteral("x")));
            break;
        case 1:
            QVERIFY(!await(fs.exists(QStringLiteral("x"))));
            break;
        case 2:
            await(fs.download(local.path(), QStringLiteral("x")));
            break;
        default:
            await(fs.connect());
        }
    } catch (const client::HttpStatusError &failure) {
        error = failure;
    }
    const QString address = operation == 2   ? server.url() + "/api/raw/x?algo=zip"
                            : operation == 3 ? server.url() + "/api/login"
                                             : server.url() + "/api/resources/x";
    // The same text is expected in both places: as the error's message, or as the single console
    // line for exists.
    const QString expected = "404 Not Found for " + address;
    if (operation == 1) {
        QCOMPARE(console.lines(), QStringList{expected});
        return;
    }
    QVERIFY(error);
    QCOMPARE(error->message(), expected);
    QCOMPARE(error->reasonPhrase(), QStringLiteral("Not Found"));
}

void TestClientHttp::discardedBodies_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("status");
    QTest::newRow("delete, 404") << int(Delete) << 404;
    QTest::newRow("exists, 404") << int(Exists) << 404;
    QTest::newRow("exists, 200") << int(Exists) << 200;
}

void TestClientHttp::discardedBodies()
{
    QFETCH(int, operation);
    QFETCH(int, status);
    // Deletion and the existence test need the status only: a large answer
    // body is passed over as it comes, not held, and its end is still awaited.
    CannedServer server;
    // The body is 4 MiB, or 4194304 bytes. "Whatever" is no standard phrase, so finding it in the
    // message proves that a phrase sent by the server is kept and not replaced by "Not Found".
    server.answers = {{withLength("HTTP/1.1 " + QByteArray::number(status) + " Whatever",
                                  patterned(4 * 1024 * 1024))}};
    CapturedConsole console;
    client::FileServerClient fs(server.url(), QString(), QString(), false, QString(), {},
                                console.console());
    fs.token = QStringLiteral("a.b.c");
    const QString expected = "404 Whatever for " + server.url() + "/api/resources/x";
    if (operation == Delete) {
        const auto error =
            thrown<client::HttpStatusError>([&] { await(fs.delete_(QStringLiteral("x"))); });
        QVERIFY(error);
        QCOMPARE(error->message(), expected);
        return;
    }
    // A 200 gives true and prints nothing; a 404 gives false and prints one line.
    QCOMPARE(await(fs.exists(QStringLiteral("x"))), status < 400);
    QCOMPARE(console.lines(), status < 400 ? QStringList() : QStringList{expected});
}

// Starts a QCoreApplication without any GUI, which gives the sockets and the awaited operations
// their event loop.
QTEST_GUILESS_MAIN(TestClientHttp)
#include "tst_clienthttp.moc"
