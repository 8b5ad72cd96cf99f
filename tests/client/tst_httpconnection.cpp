// HttpConnection (the client's own HTTP/1.1 connection for bulk transfers)
// against a canned server on a real loopback socket: framing of answers,
// keep-alive, streaming, failures, time limits, and the download's redirects.

#include "clienttesting.h"

#include "lumatra_swir/client/httpconnection.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace clienttesting;
using namespace std::chrono_literals;
using client::Headers;
using client::HttpConnection;
using client::HttpResponse;
using client::ResponseHandler;

namespace {

// Answers each request (head plus a Content-Length body) with the next of its
// canned answers, written as given; records what it received.
class CannedServer : public QObject
{
public:
    struct Answer
    {
        QByteArray bytes;
        bool close = false;  // close the connection after the answer
        bool silent = false; // never answer
    };

    CannedServer()
    {
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                ++connections;
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

    QList<Answer> answers;
    QList<QByteArray> requests; // head and body of each
    int connections = 0;

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = _buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qint64 length = 0;
            for (const QByteArray &line : buffer.left(end).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer.size() < end + 4 + length)
                return;
            requests.append(buffer.left(end + 4 + length));
            buffer.remove(0, end + 4 + length);
            const Answer answer = answers.isEmpty() ? Answer{"HTTP/1.1 500 Empty\r\n\r\n", true}
                                                    : answers.takeFirst();
            if (answer.silent)
                continue;
            socket->write(answer.bytes);
            if (answer.close)
                socket->disconnectFromHost();
        }
    }

    QTcpServer _server;
    QHash<QTcpSocket *, QByteArray> _buffers;
};

QByteArray withLength(const QByteArray &status, const QByteArray &body,
                      const QByteArray &extra = {})
{
    return status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

} // namespace

class TestHttpConnection : public QObject
{
    Q_OBJECT

private slots:
    void answerFraming_data();
    void answerFraming();
    void requestHead();
    void keepsTheConnectionOpen();
    void streamsTheBodyInSmallPieces();
    void handlerFailureStopsTheExchange();
    void cutAnswerFails();
    void timeLimits();
    void downloadRedirects_data();
    void downloadRedirects();
    void tokenNeverFollowsARedirectElsewhere();
};

void TestHttpConnection::answerFraming_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("Content-Length")
        << withLength("HTTP/1.1 200 OK", "hello") << false << 200 << QByteArray("hello");
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n")
                             << false << 200 << QByteArray("hello, world");
    QTest::newRow("chunked with trailer")
        << QByteArray("HTTP/1.1 201 Created\r\ntransfer-encoding: Chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << false << 201 << QByteArray("abc");
    QTest::newRow("until close") << QByteArray("HTTP/1.1 200 OK\r\n\r\nto the end") << true << 200
                                 << QByteArray("to the end");
    QTest::newRow("204 without body")
        << QByteArray("HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\n\r\n") << false << 204
        << QByteArray();
    QTest::newRow("interim 100 first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") + withLength("HTTP/1.1 200 OK", "x") << false
        << 200 << QByteArray("x");
    QTest::newRow("HTTP/1.0") << withLength("HTTP/1.0 404 Not Found", "404 page\n") << true << 404
                              << QByteArray("404 page\n");
}

void TestHttpConnection::answerFraming()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, close);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    CannedServer server;
    server.answers = {{answer, close}, {withLength("HTTP/1.1 200 OK", "next")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());

    const HttpResponse response = await(connection.send("GET", QUrl(server.url() + "/a"), Headers{},
                                                        QByteArray(), ResponseHandler(), {}));
    QCOMPARE(response.statusCode, status);
    QCOMPARE(response.body, body);
    // The stream stays in step: the next answer is read right.
    const HttpResponse next = await(connection.send("GET", QUrl(server.url() + "/b"), Headers{},
                                                    QByteArray(), ResponseHandler(), {}));
    QCOMPARE(next.body, QByteArray("next"));
}

void TestHttpConnection::requestHead()
{
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 201 Created", "")}, {withLength("HTTP/1.1 204 x", "")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    const QUrl address(server.url() + "/api/tus/my%20file.bin?override=false");
    await(connection.send("POST", address, Headers{{"X-Auth", "t.o.k"}, {"Upload-Length", "3"}},
                          QByteArray(), ResponseHandler(), {}));
    await(connection.send(
        "PATCH", QUrl(server.url() + "/api/tus/my%20file.bin"),
        Headers{{"Content-Type", "application/offset+octet-stream"}, {"Content-Length", "3"}},
        "abc", ResponseHandler(), {}));
    QCOMPARE(server.requests.size(), 2);
    const QByteArray host = "Host: " + QUrl(server.url()).authority().toLatin1();
    QCOMPARE(server.requests.at(0), "POST /api/tus/my%20file.bin?override=false HTTP/1.1\r\n" +
                                        host +
                                        "\r\nX-Auth: t.o.k\r\nUpload-Length: 3\r\n"
                                        "Content-Length: 0\r\n\r\n");
    QCOMPARE(server.requests.at(1), "PATCH /api/tus/my%20file.bin HTTP/1.1\r\n" + host +
                                        "\r\nContent-Type: application/offset+octet-stream\r\n"
                                        "Content-Length: 3\r\n\r\nabc");
}

void TestHttpConnection::keepsTheConnectionOpen()
{
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", "1")},
                      {withLength("HTTP/1.1 200 OK", "2", "Connection: close\r\n"), true},
                      {withLength("HTTP/1.1 200 OK", "3")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    for (const char *expected : {"1", "2", "3"}) {
        const HttpResponse response = await(connection.send(
            "GET", QUrl(server.url() + "/"), Headers{}, QByteArray(), ResponseHandler(), {}));
        QCOMPARE(response.body, QByteArray(expected));
    }
    // The first two on one connection; the server closed it after the second.
    QCOMPARE(server.connections, 2);
}

void TestHttpConnection::streamsTheBodyInSmallPieces()
{
    const QByteArray body = patterned(100 * 1024 + 3);
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", body, "Content-Type: x/y\r\n")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    QByteArray received;
    qint64 largest = 0;
    int heads = 0;
    ResponseHandler handler;
    handler.head = [&](const HttpResponse &head) {
        ++heads;
        QCOMPARE(head.header("content-type"), QByteArray("x/y"));
        QCOMPARE(received.size(), 0);
    };
    handler.data = [&](const char *data, qint64 size) {
        largest = std::max(largest, size);
        received.append(data, size);
    };
    const HttpResponse response = await(
        connection.send("GET", QUrl(server.url() + "/"), Headers{}, QByteArray(), handler, {}));
    QCOMPARE(heads, 1);
    QCOMPARE(received, body);
    QVERIFY(largest <= 1024);
    QVERIFY(response.body.isEmpty());
}

void TestHttpConnection::handlerFailureStopsTheExchange()
{
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", patterned(5000))},
                      {withLength("HTTP/1.1 200 OK", "again")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    ResponseHandler handler;
    int pieces = 0;
    handler.data = [&](const char *, qint64) {
        if (++pieces == 2)
            throw client::IOError(QStringLiteral("disk full"));
    };
    const auto error = thrown<client::IOError>([&] {
        await(
            connection.send("GET", QUrl(server.url() + "/"), Headers{}, QByteArray(), handler, {}));
    });
    QVERIFY(error);
    QCOMPARE(error->message(), QStringLiteral("disk full"));
    QCOMPARE(pieces, 2);
    // The rest of that answer is never mistaken for the next one.
    const HttpResponse next = await(connection.send("GET", QUrl(server.url() + "/"), Headers{},
                                                    QByteArray(), ResponseHandler(), {}));
    QCOMPARE(next.body, QByteArray("again"));
    QCOMPARE(server.connections, 2);
}

void TestHttpConnection::cutAnswerFails()
{
    CannedServer server;
    server.answers = {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    QVERIFY(thrown<client::NetworkError>([&] {
        await(connection.send("GET", QUrl(server.url() + "/"), Headers{}, QByteArray(),
                              ResponseHandler(), {}));
    }));
}

void TestHttpConnection::timeLimits()
{
    CannedServer server;
    server.answers = {{QByteArray(), false, true}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    QVERIFY(thrown<client::TimeoutError>([&] {
        await(connection.send("GET", QUrl(server.url() + "/"), Headers{}, QByteArray(),
                              ResponseHandler(), {200ms, 0ms}));
    }));

    // Takes the connection, never speaks TLS: the connection limit runs out.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QUrl https(QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort()));
    HttpConnection encrypted(https, QSslConfiguration::defaultConfiguration());
    QVERIFY(thrown<client::TimeoutError>([&] {
        await(
            encrypted.send("GET", https, Headers{}, QByteArray(), ResponseHandler(), {60s, 200ms}));
    }));
}

void TestHttpConnection::downloadRedirects_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("elsewhere");
    QTest::addColumn<int>("failure");
    QTest::newRow("one, on the same server") << 1 << false << 0;
    QTest::newRow("ten") << 10 << false << 0;
    QTest::newRow("eleven") << 11 << false << 301;
    QTest::newRow("to another server") << 1 << true << 302;
}

void TestHttpConnection::downloadRedirects()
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

void TestHttpConnection::tokenNeverFollowsARedirectElsewhere()
{
    CannedServer server;
    CannedServer other;
    const QByteArray elsewhere =
        withLength("HTTP/1.1 302 Found", "", "Location: " + other.url().toLatin1() + "/x\r\n");
    server.answers = {{elsewhere}, {elsewhere}, {elsewhere}};
    other.answers = {{withLength("HTTP/1.1 200 OK", "t.o.k")}};
    client::FileServerClient fs(server.url(), QStringLiteral("u"), QStringLiteral("p"));
    fs.token = QStringLiteral("a.b.c");
    // Refused by the HTTP client: an error, not an answer.
    QVERIFY(thrown<client::NetworkError>([&] { await(fs.exists(QStringLiteral("x"))); }));
    QVERIFY(thrown<client::NetworkError>([&] { await(fs.delete_(QStringLiteral("x"))); }));
    QVERIFY(thrown<client::NetworkError>([&] { await(fs.connect()); }));
    QCOMPARE(fs.token, std::optional<QString>(QStringLiteral("a.b.c")));
    QCOMPARE(other.requests.size(), 0);
    QCOMPARE(server.requests.size(), 3);
}

QTEST_GUILESS_MAIN(TestHttpConnection)
#include "tst_httpconnection.moc"
