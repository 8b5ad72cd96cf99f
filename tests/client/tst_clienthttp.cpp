// The HTTP rules of the file-server client's operations against a canned
// server on a real loopback socket: unsafe headers, redirects, status errors,
// failures of the bulk-transfer connection as the client's errors, and
// answer bodies that are passed over.

#include "clienttesting.h"

#include "lumatra_swir/client/httpexchange.h"
#include "support/cannedserver.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <optional>

using namespace clienttesting;
using client::Headers;
using testsupport::CannedServer;
using testsupport::withLength;

class TestClientHttp : public QObject
{
    Q_OBJECT

private slots:
    void unsafeHeadersAreNeverSent_data();
    void unsafeHeadersAreNeverSent();
    void bulkTransferFailures_data();
    void bulkTransferFailures();
    void downloadRedirects_data();
    void downloadRedirects();
    void tokenNeverFollowsARedirectElsewhere();
    void redirectsNeverChangeTheMethod_data();
    void redirectsNeverChangeTheMethod();
    void missingReasonPhrase_data();
    void missingReasonPhrase();
    void discardedBodyIsNotKept();
};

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
    server.answers = {{withLength("HTTP/1.1 200 OK", "")}};
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("up.txt")), "up"));
    client::FileServerClient fs(server.url());
    // A token with a line break would smuggle a header into the request.
    fs.token = QStringLiteral("a.b.c\r\nX-Evil: 1");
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
    QCoreApplication::processEvents();
    QCOMPARE(server.connections, 0);
    QCOMPARE(server.requests.size(), 0);
}

// What goes wrong below HTTP on the transfers' own connection reaches the
// caller as the client's errors, with the connection's message.
void TestClientHttp::bulkTransferFailures_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("silent");     // the server never answers
    QTest::addColumn<QString>("message"); // the start of it

    const QString malformed =
        QStringLiteral("The server's answer is not HTTP/1.1 (http://127.0.0.1:");
    QTest::newRow("download, malformed answer") << false << false << malformed;
    QTest::newRow("upload, malformed answer") << true << false << malformed;
    // (Uploads have no time limit.)
    QTest::newRow("download, time limit") << false << true << "The request to http://127.0.0.1:";
}

void TestClientHttp::bulkTransferFailures()
{
    using namespace std::chrono_literals;
    QFETCH(bool, upload);
    QFETCH(bool, silent);
    QFETCH(QString, message);
    CannedServer server;
    CannedServer::Answer answer{withLength("HTTP/1.1 999 Odd", "")};
    answer.silent = silent;
    server.answers = {answer};
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("up.txt")), "up"));
    client::FileServerClient fs(server.url());
    fs.token = QStringLiteral("a.b.c");
    fs.setTimeLimitsForTesting({30s, 0ms}, {300ms, 30s});
    const auto run = [&] {
        if (upload)
            await(fs.upload(local.filePath(QStringLiteral("up.txt")), QStringLiteral("up.txt")));
        else
            await(fs.download(local.path(), QStringLiteral("x")));
    };
    std::optional<client::NetworkError> error;
    if (silent)
        error = thrown<client::TimeoutError>(run);
    else
        error = thrown<client::NetworkError>(run);
    QVERIFY(error);
    QVERIFY2(error->message().startsWith(message), qPrintable(error->message()));
}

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
    for (int i = 0; i < hops; ++i) {
        const QByteArray location = elsewhere ? other.url().toLatin1() + "/api/raw/x"
                                              : "/api/raw/hop" + QByteArray::number(i);
        server.answers.append(
            {withLength(elsewhere ? "HTTP/1.1 302 Found" : "HTTP/1.1 301 Moved Permanently",
                        "<a>moved</a>", "Location: " + location + "\r\n")});
    }
    server.answers.append(
        {withLength("HTTP/1.1 200 OK", "payload", "Content-Type: application/octet-stream\r\n")});
    QTemporaryDir local;
    client::FileServerClient fs(server.url());
    fs.token = QStringLiteral("a.b.c");

    if (failure == 0) {
        const QString written = await(fs.download(local.path(), QStringLiteral("x")));
        QCOMPARE(written, local.filePath(QStringLiteral("x")));
        QCOMPARE(contentOf(written), QByteArray("payload"));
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
    QCOMPARE(QDir(local.path()).entryList(QDir::Files), QStringList());
}

void TestClientHttp::tokenNeverFollowsARedirectElsewhere()
{
    CannedServer server;
    CannedServer other;
    const auto elsewhere = [&](const QByteArray &status) {
        return CannedServer::Answer{
            withLength(status, "", "Location: " + other.url().toLatin1() + "/x\r\n")};
    };
    // Redirects that would keep the method, and so the token and password.
    server.answers = {elsewhere("HTTP/1.1 302 Found"), elsewhere("HTTP/1.1 307 Temporary Redirect"),
                      elsewhere("HTTP/1.1 308 Permanent Redirect")};
    other.answers = {{withLength("HTTP/1.1 200 OK", "t.o.k")}};
    client::FileServerClient fs(server.url(), QStringLiteral("u"), QStringLiteral("p"));
    fs.token = QStringLiteral("a.b.c");
    // Refused by the HTTP client: an error, not an answer.
    QVERIFY(thrown<client::NetworkError>([&] { await(fs.exists(QStringLiteral("x"))); }));
    const auto deletion =
        thrown<client::HttpStatusError>([&] { await(fs.delete_(QStringLiteral("x"))); });
    QVERIFY(deletion);
    QCOMPARE(deletion->statusCode(), 307);
    const auto login = thrown<client::HttpStatusError>([&] { await(fs.connect()); });
    QVERIFY(login);
    QCOMPARE(login->statusCode(), 308);
    QCOMPARE(fs.token, std::optional<QString>(QStringLiteral("a.b.c")));
    QCOMPARE(other.requests.size(), 0);
    QCOMPARE(server.requests.size(), 3);
}

void TestClientHttp::redirectsNeverChangeTheMethod_data()
{
    QTest::addColumn<bool>("login");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("followed");
    for (const int status : {301, 302, 303, 307, 308}) {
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
        QVERIFY2(!unexpected, unexpected ? unexpected->what() : "");
        QCOMPARE(server.requests.size(), 2);
        QVERIFY2(server.requests.at(1).startsWith(method + ' ' + moved + ' '),
                 server.requests.at(1).constData());
        if (login) {
            QVERIFY(server.requests.at(1).endsWith(R"({"username": "u", "password": "p"})"));
            QCOMPARE(fs.token, std::optional<QString>(QStringLiteral("t.o.k")));
        }
        return;
    }
    const auto error = thrown<client::HttpStatusError>(run);
    QVERIFY(error);
    QCOMPARE(error->statusCode(), status);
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
    server.answers = {{withLength("HTTP/1.1 404 ", "")}};
    client::FileServerClient fs(server.url(), QStringLiteral("u"), QStringLiteral("p"));
    fs.token = QStringLiteral("a.b.c");
    CapturedConsole console;
    QTemporaryDir local;
    std::optional<client::HttpStatusError> error;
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
    const QString expected = "404 Not Found for " + address;
    if (operation == 1) {
        QCOMPARE(console.lines(), QStringList{expected});
        return;
    }
    QVERIFY(error);
    QCOMPARE(error->message(), expected);
    QCOMPARE(error->reasonPhrase(), QStringLiteral("Not Found"));
}

void TestClientHttp::discardedBodyIsNotKept()
{
    // Deletion and the existence test need the status only: a large answer
    // body is passed over as it comes, not held.
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 404 Not Found", patterned(4 * 1024 * 1024))}};
    QNetworkAccessManager session;
    client::HttpExchange exchange(session, "DELETE", QUrl(server.url() + "/x"), Headers{},
                                  QByteArray(), client::RequestSettings{});
    exchange.discardBody();
    await(exchange.finished());
    QCOMPARE(exchange.statusCode(), 404);
    QCOMPARE(exchange.reply()->bytesAvailable(), 0);
}

QTEST_GUILESS_MAIN(TestClientHttp)
#include "tst_clienthttp.moc"
