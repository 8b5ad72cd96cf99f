// HttpConnection (the client's own HTTP/1.1 connection for bulk transfers)
// against a canned server on a real loopback socket: framing of answers,
// keep-alive, streaming, failures, time limits, and the redirects and status
// errors of the client's operations.

#include "clienttesting.h"

#include "lumatra_swir/client/httpconnection.h"
#include "lumatra_swir/client/httpexchange.h"

#include <QNetworkAccessManager>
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
    // Filled by position in the tests, so the order of the members matters: {bytes, true} closes
    // after the answer, and {QByteArray(), false, true} is the silent one.
    struct Answer
    {
        QByteArray bytes;
        bool close = false;  // close the connection after the answer
        bool silent = false; // never answer
        bool early = false;  // answer as soon as the head is in, before the body
    };

    // Listens on a port that the system picks, so runs side by side don't collide. The server
    // lives in the test's own thread: it accepts and answers only while the event loop runs, as it
    // does inside await.
    CannedServer()
    {
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                ++connections;
                // Moves ownership from _server to this object. No socket is deleted before the
                // CannedServer goes, so the pointers used as hash keys are never reused for a
                // later connection.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

    // Has no slash at the end; callers append a path that starts with one.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

    // One queue for all connections, taken from the front: a client that reconnects gets the next
    // answer, not the first again.
    QList<Answer> answers;
    // A request is added only once its whole body has arrived, and also when its answer is silent.
    // One whose body is cut off never shows up here.
    QList<QByteArray> requests; // head and body of each
    int connections = 0;

private:
    // Runs for each readyRead, which may bring a piece of a request or several requests at once.
    // What is incomplete stays in the buffer for the next call.
    void serve(QTcpSocket *socket)
    {
        // The reference stays valid throughout: the loop inserts only into _answeredEarly, never
        // into _buffers.
        QByteArray &buffer = _buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // A request without Content-Length, such as a plain GET, counts as having no body.
            qint64 length = 0;
            // Splitting at the line feed leaves the carriage return on each line; trimmed() takes
            // it off before the number is parsed. The 15 below is the length of "content-length:".
            for (const QByteArray &line : buffer.left(end).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // Kept per socket, because a large body takes many calls to arrive and the early
            // answer must be sent only once for it.
            bool &answeredEarly = _answeredEarly[socket];
            // Has to come before the size check below, which returns while the body is still on
            // its way.
            if (!answeredEarly && !answers.isEmpty() && answers.first().early) {
                answeredEarly = true;
                socket->write(answers.takeFirst().bytes);
            }
            // The 4 is the blank line's CR LF CR LF. For "GET / HTTP/1.1" and nothing more, end is
            // 14 and the request is 18 bytes long; a 3-byte body would make it 21.
            if (buffer.size() < end + 4 + length)
                return;
            requests.append(buffer.left(end + 4 + length));
            buffer.remove(0, end + 4 + length);
            // This request had its answer before its body was in. Clearing the flag lets the next
            // request on the socket be answered normally; without the continue it would use up a
            // second answer.
            if (std::exchange(answeredEarly, false))
                continue;
            // More requests than the test planned for get a 500 and a closed connection, so a
            // surplus request shows up as an error instead of a wait.
            const Answer answer = answers.isEmpty() ? Answer{"HTTP/1.1 500 Empty\r\n\r\n", true}
                                                    : answers.takeFirst();
            // The silent answer has still been taken from the queue, so a later request would get
            // the one after it.
            if (answer.silent)
                continue;
            socket->write(answer.bytes);
            // disconnectFromHost() sends what is still waiting to be written before it closes, so
            // the answer goes out whole.
            if (answer.close)
                socket->disconnectFromHost();
        }
    }

    QTcpServer _server;
    QHash<QTcpSocket *, QByteArray> _buffers;
    QHash<QTcpSocket *, bool> _answeredEarly;
};

// The status comes without a line end, while each line in extra must bring its own CR LF.
// ("HTTP/1.1 200 OK", "hello") gives the status line, "Content-Length: 5", a blank line and
// "hello".
QByteArray withLength(const QByteArray &status, const QByteArray &body,
                      const QByteArray &extra = {})
{
    return status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

// Ends with the blank line, so a test appends the chunks directly, well formed or not.
const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Sends a GET without a handler, so the body is gathered in the response. In the limits, the first
// runs while waiting for the answer and the second while the connection is being set up;
// timeLimits() tests both.
HttpResponse get(HttpConnection &connection, const CannedServer &server,
                 client::TimeLimits limits = {})
{
    return await(connection.send("GET", QUrl(server.url() + "/"), Headers{}, QByteArray(),
                                 ResponseHandler(), limits));
}

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot named the same with
// _data. Each test builds its own servers and connections, so none depends on the order.
class TestHttpConnection : public QObject
{
    Q_OBJECT

private slots:
    void answerFraming_data();
    void answerFraming();
    void malformedAnswersFail_data();
    void malformedAnswersFail();
    void requestHead();
    void unsafeHeadersAreNeverSent_data();
    void unsafeHeadersAreNeverSent();
    void keepsTheConnectionOpen();
    void answerBeforeTheWholeBodyEndsTheConnection();
    void streamsTheBodyInSmallPieces();
    void handlerFailureStopsTheExchange();
    void cutAnswerFails();
    void timeLimits();
    void downloadRedirects_data();
    void downloadRedirects();
    void tokenNeverFollowsARedirectElsewhere();
    void redirectsNeverChangeTheMethod_data();
    void redirectsNeverChangeTheMethod();
    void missingReasonPhrase_data();
    void missingReasonPhrase();
    void discardedBodyIsNotKept();
};

void TestHttpConnection::answerFraming_data()
{
    QTest::addColumn<QByteArray>("answer");
    // Whether the server closes after the first answer. When it doesn't and 2 connections are
    // expected, it is the client that must give the connection up.
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("connections"); // for this answer and the next
    QTest::newRow("Content-Length")
        << withLength("HTTP/1.1 200 OK", "hello") << false << 200 << QByteArray("hello") << 1;
    // The chunk sizes 5 and 7 add up to the 12 bytes of "hello, world"; the extension after the
    // semicolon is not part of the data.
    QTest::newRow("chunked") << chunkedHead + "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n"
                             << false << 200 << QByteArray("hello, world") << 1;
    QTest::newRow("chunked with trailer")
        << QByteArray("HTTP/1.1 201 Created\r\ntransfer-encoding: Chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << false << 201 << QByteArray("abc") << 1;
    // Both framings named: the body is chunked, and the connection is not
    // trusted with another request.
    QTest::newRow("chunked and Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\n")
        << false << 200 << QByteArray("abc") << 2;
    // Bytes after the end of the answer: the stream is out of step.
    QTest::newRow("chunked, then stray bytes")
        << chunkedHead + "3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray"
        << false << 200 << QByteArray("abc") << 2;
    // Content-Length ends the body after "abc". If the connection were used again, the leftover
    // bytes would be read as the next answer, with the body "stray".
    QTest::newRow("Content-Length, then stray bytes")
        << withLength("HTTP/1.1 200 OK", "abc") +
               "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray"
        << false << 200 << QByteArray("abc") << 2;
    // With neither length nor chunks, only the close marks the end of the body, so here it is a
    // proper end and not a failure.
    QTest::newRow("until close") << QByteArray("HTTP/1.1 200 OK\r\n\r\nto the end") << true << 200
                                 << QByteArray("to the end") << 2;
    // A 204 never has a body. The client must not take the missing length as "until close", since
    // this server keeps the connection open and the test would hang.
    QTest::newRow("204 without body")
        << QByteArray("HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\n\r\n") << false << 204
        << QByteArray() << 1;
    // The interim answer is skipped: the caller sees only the 200 that follows, and the connection
    // remains usable.
    QTest::newRow("interim 100 first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") + withLength("HTTP/1.1 200 OK", "x") << false
        << 200 << QByteArray("x") << 1;
    // An error status is returned like any other answer; send() doesn't throw for it. HTTP/1.0
    // doesn't keep connections open by default, and the server closes this one too.
    QTest::newRow("HTTP/1.0") << withLength("HTTP/1.0 404 Not Found", "404 page\n") << true << 404
                              << QByteArray("404 page\n") << 2;
}

// Sends two requests over one HttpConnection. The second shows whether the first answer was read
// exactly to its end, and the count whether the connection was kept or replaced.
void TestHttpConnection::answerFraming()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, close);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, connections);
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
    // A client that stopped too early or read too far in the first answer would get leftover bytes
    // here, or wait in vain.
    QCOMPARE(next.body, QByteArray("next"));
    QCOMPARE(server.connections, connections);
}

void TestHttpConnection::malformedAnswersFail_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");
    // Together with the row below this pins the accepted range: three-digit codes from 100 to 599.
    QTest::newRow("status above 599")
        << withLength("HTTP/1.1 999 Odd", "") << "The server's answer is not HTTP/1.1";
    QTest::newRow("status below 100")
        << withLength("HTTP/1.1 42 Odd", "") << "The server's answer is not HTTP/1.1";
    QTest::newRow("coding other than chunked")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxyz")
        << "The answer's transfer coding is not supported";
    // The body is correctly chunked, so it is the header alone that must cause the refusal: only a
    // final "chunked" tells where the body ends.
    QTest::newRow("chunked not last")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\n")
        << "The answer's transfer coding is not supported";
    // After the 3 bytes "abc" a CR LF must follow. "XY" stands in its place, so the reader can't
    // be sure where the next chunk size starts.
    QTest::newRow("chunk data without its line end") << chunkedHead + "3\r\nabcXY0\r\n\r\n"
                                                     << "The answer's chunked body is malformed";
    // A server that never ends a line must not make the client hold it all.
    QTest::newRow("endless chunk size") << chunkedHead + "1" + QByteArray(100 * 1024, '0')
                                        << "The answer's chunked body is malformed";
    // The size 1 is valid here; it is the extension that runs on for 100 KiB without a line end.
    // The limit must cover the whole line, not just the digits.
    QTest::newRow("endless chunk extension") << chunkedHead + "1;ext=" + QByteArray(100 * 1024, 'x')
                                             << "The answer's chunked body is malformed";
    // The last chunk has been read, but the trailer line never ends. The limit has to hold after
    // the body data too.
    QTest::newRow("endless trailer")
        << chunkedHead + "0\r\nX-Trailer: " + QByteArray(100 * 1024, 'x')
        << "The answer's chunked body is malformed";
}

void TestHttpConnection::malformedAnswersFail()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);
    CannedServer server;
    // The connection stays open: the failure must come from the answer itself.
    server.answers = {{answer}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    // Carries the error out of the try block. It stays empty if get() returns normally, and the
    // QVERIFY below then fails.
    std::optional<client::NetworkError> error;
    try {
        // The limit only keeps a wrong client from waiting for ever.
        get(connection, server, {20s, 0ms});
    } catch (const client::TimeoutError &) {
        QFAIL("waited for more of a malformed answer");
    } catch (const client::NetworkError &failure) {
        error = failure;
    }
    QVERIFY(error);
    // Only the beginning is compared, which leaves room for details after it.
    QVERIFY2(error->message().startsWith(message), qPrintable(error->message()));
}

// Compares whole requests byte for byte, so it fixes the order too: request line, Host, the
// caller's headers as given, then a Content-Length if the caller gave none. A header added by the
// client would fail it.
void TestHttpConnection::requestHead()
{
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 201 Created", "")}, {withLength("HTTP/1.1 204 x", "")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    // The %20 and the query must reach the request line as they are; decoding the path would put a
    // bare space into it, which ends the target.
    const QUrl address(server.url() + "/api/tus/my%20file.bin?override=false");
    await(connection.send("POST", address, Headers{{"X-Auth", "t.o.k"}, {"Upload-Length", "3"}},
                          QByteArray(), ResponseHandler(), {}));
    // Here the caller names Content-Length itself, and it must not be sent a second time.
    await(connection.send(
        "PATCH", QUrl(server.url() + "/api/tus/my%20file.bin"),
        Headers{{"Content-Type", "application/offset+octet-stream"}, {"Content-Length", "3"}},
        "abc", ResponseHandler(), {}));
    QCOMPARE(server.requests.size(), 2);
    // authority() includes the port, which is needed in Host because it is not the default one.
    const QByteArray host = "Host: " + QUrl(server.url()).authority().toLatin1();
    QCOMPARE(server.requests.at(0), "POST /api/tus/my%20file.bin?override=false HTTP/1.1\r\n" +
                                        host +
                                        "\r\nX-Auth: t.o.k\r\nUpload-Length: 3\r\n"
                                        "Content-Length: 0\r\n\r\n");
    QCOMPARE(server.requests.at(1), "PATCH /api/tus/my%20file.bin HTTP/1.1\r\n" + host +
                                        "\r\nContent-Type: application/offset+octet-stream\r\n"
                                        "Content-Length: 3\r\n\r\nabc");
}

void TestHttpConnection::unsafeHeadersAreNeverSent_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("line feed in a value") << QByteArray("X-Auth") << QByteArray("a.b.c\nX-Evil: 1");
    // The CR LF CR LF would end the head, and the server would read "GET /" as the start of a
    // second request.
    QTest::newRow("CR LF in a value") << QByteArray("X-Auth") << QByteArray("a.b.c\r\n\r\nGET /");
    QTest::newRow("carriage return alone") << QByteArray("X-Auth") << QByteArray("a\rb");
    // The length is given because the constructor would otherwise stop at the NUL and leave just
    // "a".
    QTest::newRow("NUL in a value") << QByteArray("X-Auth") << QByteArray("a\0b", 3);
    QTest::newRow("line feed in a name") << QByteArray("X-A\nuth") << QByteArray("a.b.c");
}

void TestHttpConnection::unsafeHeadersAreNeverSent()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", "")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    const auto error = thrown<client::InvalidArgumentError>([&] {
        await(connection.send("GET", QUrl(server.url() + "/"), Headers{{name, value}}, QByteArray(),
                              ResponseHandler(), {}));
    });
    QVERIFY(error);
    // Header values may be secrets (the token): never part of the message.
    QVERIFY2(!error->message().contains(QLatin1String("a.b.c")), qPrintable(error->message()));
    // No connection at all, not merely no request: the headers are checked before the client
    // connects.
    QCOMPARE(server.connections, 0);

    // The same for the requests that the log-in, delete and exists send.
    client::FileServerClient fs(server.url());
    fs.token = QString::fromLatin1(value);
    // The token is sent as a header value, so the row with the bad name has nothing to test here.
    if (name == "X-Auth") {
        QVERIFY(
            thrown<client::InvalidArgumentError>([&] { await(fs.delete_(QStringLiteral("x"))); }));
        QVERIFY(
            thrown<client::InvalidArgumentError>([&] { await(fs.exists(QStringLiteral("x"))); }));
    }
    // The server would notice a connection only in the event loop. Without this turn the counts
    // could be zero just because nothing had been accepted yet.
    QCoreApplication::processEvents();
    QCOMPARE(server.connections, 0);
    QCOMPARE(server.requests.size(), 0);
}

// The second answer announces its close and the server then closes. Requests 1 and 2 share a
// connection and 3 needs a new one, which the client must open by itself.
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

void TestHttpConnection::answerBeforeTheWholeBodyEndsTheConnection()
{
    // The server refuses a large chunk as soon as it has seen the head; the
    // rest of the body never goes out, so the stream is out of step.
    CannedServer server;
    CannedServer::Answer refusal{withLength("HTTP/1.1 413 Request Entity Too Large", "")};
    refusal.early = true;
    server.answers = {refusal, {withLength("HTTP/1.1 200 OK", "next")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    // Optional because they are filled inside the lambda; they are read only after the check that
    // nothing was thrown.
    std::optional<HttpResponse> refused;
    std::optional<HttpResponse> next;
    const auto error = thrown<client::Error>([&] {
        // 16 MiB is meant to be more than the socket buffers take at once, so the answer arrives
        // while the body is still being sent.
        refused =
            await(connection.send("PATCH", QUrl(server.url() + "/big"), Headers{},
                                  patterned(16 * 1024 * 1024), ResponseHandler(), {20s, 0ms}));
        next = get(connection, server, {20s, 0ms});
    });
    QVERIFY2(!error, error ? error->what() : "");
    QCOMPARE(refused->statusCode, 413);
    QCOMPARE(next->body, QByteArray("next"));
    // On the old connection the server would still be counting the new request as part of the
    // unfinished body.
    QCOMPARE(server.connections, 2);
}

void TestHttpConnection::streamsTheBodyInSmallPieces()
{
    // 102403 bytes, not a multiple of 1024: with pieces of at most 1024 bytes, at least one is
    // shorter and must not be lost.
    const QByteArray body = patterned(100 * 1024 + 3);
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", body, "Content-Type: x/y\r\n")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    QByteArray received;
    qint64 largest = 0;
    int heads = 0;
    ResponseHandler handler;
    // Must be called once, and before any data. The lookup by "content-type" also shows that
    // header names are matched without regard to case.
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
    // Pieces of at most 1 KiB mean that the 102403 bytes come in no fewer than 101 calls.
    QVERIFY(largest <= 1024);
    // Data given to a handler is not gathered in the response as well, so a large transfer doesn't
    // fill the memory.
    QVERIFY(response.body.isEmpty());
}

void TestHttpConnection::handlerFailureStopsTheExchange()
{
    CannedServer server;
    // 5000 bytes don't fit in one piece of at most 1024, so there is a second piece to fail on and
    // more of the body left behind it.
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
    // The handler's exception must come out of await with its own type and message, and the
    // handler must not be called again after it.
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
    // Announces 100 bytes, sends the 9 of "only this" and closes. With a length given, a close
    // before the end is a failure, unlike in the "until close" row.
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
    // The third value makes the answer silent: the request is received, but nothing ever comes
    // back.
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
    // The first limit, 60 s, is far off, so it is the 200 ms for the connection that runs out.
    // That limit must include the TLS handshake, as the TCP connection itself succeeds.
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
    // The status that the download must fail with, or 0 if it must succeed. Ten redirects are
    // followed; the eleventh is reported as an error with its own status.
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
    // Hop i points to /api/raw/hop<i>, so with ten hops the last request asks for hop9. On the
    // same server the Location is only a path, which the client has to resolve against the current
    // address.
    for (int i = 0; i < hops; ++i) {
        const QByteArray location = elsewhere ? other.url().toLatin1() + "/api/raw/x"
                                              : "/api/raw/hop" + QByteArray::number(i);
        server.answers.append(
            {withLength(elsewhere ? "HTTP/1.1 302 Found" : "HTTP/1.1 301 Moved Permanently",
                        "<a>moved</a>", "Location: " + location + "\r\n")});
    }
    // Also queued for the rows that must fail: with eleven hops, a client that followed them all
    // would get this 200 and the test would find no error.
    server.answers.append(
        {withLength("HTTP/1.1 200 OK", "payload", "Content-Type: application/octet-stream\r\n")});
    QTemporaryDir local;
    client::FileServerClient fs(server.url());
    fs.token = QStringLiteral("a.b.c");

    if (failure == 0) {
        const QString written = await(fs.download(local.path(), QStringLiteral("x")));
        QCOMPARE(written, local.filePath(QStringLiteral("x")));
        QCOMPARE(contentOf(written), QByteArray("payload"));
        // The first request plus one for each redirect: ten hops make 11.
        QCOMPARE(server.requests.size(), hops + 1);
        QVERIFY(server.requests.last().startsWith("GET /api/raw/hop"));
        // The redirects' own bodies must be read to the end, or the connection could not serve the
        // next hop.
        QCOMPARE(server.connections, 1);
        return;
    }
    const auto error = thrown<client::HttpStatusError>(
        [&] { await(fs.download(local.path(), QStringLiteral("x"))); });
    QVERIFY(error);
    QCOMPARE(error->statusCode(), failure);
    QCOMPARE(other.requests.size(), 0);
    // A failed download must leave no file behind, not even an empty or partial one.
    QCOMPARE(QDir(local.path()).entryList(QDir::Files), QStringList());
}

void TestHttpConnection::tokenNeverFollowsARedirectElsewhere()
{
    CannedServer server;
    CannedServer other;
    // An answer that redirects to the other server with the given status.
    const auto elsewhere = [&](const QByteArray &status) {
        return CannedServer::Answer{
            withLength(status, "", "Location: " + other.url().toLatin1() + "/x\r\n")};
    };
    // Redirects that would keep the method, and so the token and password.
    server.answers = {elsewhere("HTTP/1.1 302 Found"), elsewhere("HTTP/1.1 307 Temporary Redirect"),
                      elsewhere("HTTP/1.1 308 Permanent Redirect")};
    // If the log-in were followed there, this body would become the new token. The checks of
    // fs.token and other.requests below would both show it.
    other.answers = {{withLength("HTTP/1.1 200 OK", "t.o.k")}};
    client::FileServerClient fs(server.url(), QStringLiteral("u"), QStringLiteral("p"));
    fs.token = QStringLiteral("a.b.c");
    // Refused by the HTTP client: an error, not an answer.
    QVERIFY(thrown<client::NetworkError>([&] { await(fs.exists(QStringLiteral("x"))); }));
    const auto deletion =
        thrown<client::HttpStatusError>([&] { await(fs.delete_(QStringLiteral("x"))); });
    QVERIFY(deletion);
    QCOMPARE(deletion->statusCode(), 307);
    // Takes the third answer: the calls must keep the order exists, delete, log-in to match the
    // queued 302, 307 and 308.
    const auto login = thrown<client::HttpStatusError>([&] { await(fs.connect()); });
    QVERIFY(login);
    QCOMPARE(login->statusCode(), 308);
    QCOMPARE(fs.token, std::optional<QString>(QStringLiteral("a.b.c")));
    QCOMPARE(other.requests.size(), 0);
    // One request for each operation: none is sent again after its redirect is refused.
    QCOMPARE(server.requests.size(), 3);
}

void TestHttpConnection::redirectsNeverChangeTheMethod_data()
{
    QTest::addColumn<bool>("login");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("followed");
    for (const int status : {301, 302, 303, 307, 308}) {
        // HTTP lets clients turn a POST into a GET on 301 and 302, and 303 asks for one; 307 and
        // 308 must keep the method. So only the last two can be followed here.
        const bool followed = status == 307 || status == 308;
        QTest::addRow("delete, %d", status) << false << status << followed;
        QTest::addRow("log-in, %d", status) << true << status << followed;
    }
}

void TestHttpConnection::redirectsNeverChangeTheMethod()
{
    QFETCH(bool, login);
    QFETCH(int, status);
    QFETCH(bool, followed);
    CannedServer server;
    // A path on the same server, so a refusal can only come from the status and not from the
    // target.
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
        // Any client error is caught so that its text appears in the test's output.
        const auto unexpected = thrown<client::Error>(run);
        QVERIFY2(!unexpected, unexpected ? unexpected->what() : "");
        QCOMPARE(server.requests.size(), 2);
        QVERIFY2(server.requests.at(1).startsWith(method + ' ' + moved + ' '),
                 server.requests.at(1).constData());
        if (login) {
            // The body has to be sent again along with the method; a POST without it could not log
            // in.
            QVERIFY(server.requests.at(1).endsWith(R"({"username": "u", "password": "p"})"));
            QCOMPARE(fs.token, std::optional<QString>(QStringLiteral("t.o.k")));
        }
        return;
    }
    const auto error = thrown<client::HttpStatusError>(run);
    QVERIFY(error);
    QCOMPARE(error->statusCode(), status);
    // The error names the address first asked for, not the redirect's target.
    QCOMPARE(error->address().toString(), address);
    QCOMPARE(server.requests.size(), 1);
    // A failed log-in must leave the earlier token in place.
    QCOMPARE(fs.token, std::optional<QString>(QStringLiteral("a.b.c")));
}

void TestHttpConnection::missingReasonPhrase_data()
{
    QTest::addColumn<int>("operation");
    // The number selects the case in missingReasonPhrase(); 3 is handled by the default there.
    QTest::newRow("delete") << 0;
    QTest::newRow("exists") << 1;
    QTest::newRow("download") << 2;
    QTest::newRow("log-in") << 3;
}

void TestHttpConnection::missingReasonPhrase()
{
    QFETCH(int, operation);
    // As over HTTP/2, which has no reason phrases: the standard one stands in.
    CannedServer server;
    // The space after 404 stays, with an empty phrase behind it.
    server.answers = {{withLength("HTTP/1.1 404 ", "")}};
    client::FileServerClient fs(server.url(), QStringLiteral("u"), QStringLiteral("p"));
    fs.token = QStringLiteral("a.b.c");
    // Must exist before the operation runs, as it catches what exists() prints.
    CapturedConsole console;
    QTemporaryDir local;
    std::optional<client::HttpStatusError> error;
    try {
        switch (operation) {
        case 0:
            await(fs.delete_(QStringLiteral("x")));
            break;
        case 1:
            // For exists() a 404 is an answer, not an error: it returns false, throws nothing and
            // reports the status on the console.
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
    // Each operation has its own address, and the message must contain the full one, for the
    // download with its query.
    const QString address = operation == 2   ? server.url() + "/api/raw/x?algo=zip"
                            : operation == 3 ? server.url() + "/api/login"
                                             : server.url() + "/api/resources/x";
    const QString expected = "404 Not Found for " + address;
    // No exception to inspect here: the same text must be the only line on the console.
    if (operation == 1) {
        QCOMPARE(console.lines(), QStringList{expected});
        return;
    }
    QVERIFY(error);
    QCOMPARE(error->message(), expected);
    QCOMPARE(error->reasonPhrase(), QStringLiteral("Not Found"));
}

void TestHttpConnection::discardedBodyIsNotKept()
{
    // Deletion and the existence test need the status only: a large answer
    // body is passed over as it comes, not held.
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 404 Not Found", patterned(4 * 1024 * 1024))}};
    // Declared before the exchange that uses it, so it is destroyed after it.
    QNetworkAccessManager session;
    client::HttpExchange exchange(session, "DELETE", QUrl(server.url() + "/x"), Headers{},
                                  QByteArray(), client::RequestSettings{});
    // Called before await runs the event loop, so before any of the body can have arrived.
    exchange.discardBody();
    await(exchange.finished());
    QCOMPARE(exchange.statusCode(), 404);
    // Zero means the 4 MiB were taken out of the reply as they came and not left in its buffer.
    QCOMPARE(exchange.reply()->bytesAvailable(), 0);
}

// Supplies a main() with a QCoreApplication, whose event loop the sockets need, but no GUI. The
// moc output is included below because the Q_OBJECT class is defined in this .cpp and not in a
// header.
QTEST_GUILESS_MAIN(TestHttpConnection)
#include "tst_httpconnection.moc"
