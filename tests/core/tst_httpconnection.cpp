// HttpConnection (HTTP/1.1 on the caller's thread, for bulk transfers)
// against a canned server on a real loopback socket and the HTTPS test
// server: framing of answers, keep-alive, streaming, failures and their
// kinds, time limits, TLS, and where redirects lead.

#include "lumatra_swir/core/http/httpconnection.h"
#include "support/awaiting.h"
#include "support/cannedserver.h"
#include "support/testfiles.h"
#include "support/testserver.h"

#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;
using lumatra_swir::core::http::BodySource;
using lumatra_swir::core::http::Headers;
using lumatra_swir::core::http::HttpConnection;
using lumatra_swir::core::http::HttpError;
using lumatra_swir::core::http::HttpResponse;
using lumatra_swir::core::http::ResponseHandler;
using lumatra_swir::core::http::TimeLimits;
using lumatra_swir::testsupport::await;
using lumatra_swir::testsupport::CannedServer;
using lumatra_swir::testsupport::patterned;
using lumatra_swir::testsupport::TestServer;
using lumatra_swir::testsupport::thrown;
using lumatra_swir::testsupport::withLength;
using Kind = HttpError::Kind;

// Checks HTTP exchanges down to their bytes. A test queues answers in a CannedServer, sends
// requests through one HttpConnection and waits with await; then it compares the parsed response,
// the raw requests the server recorded and the number of connections it took. That number shows
// whether a stream was used again or given up, so a spoiled exchange is often followed by a plain
// one. Failures leave await as exceptions, which thrown hands back for a look at their kind and
// message. The redirect test needs no server and works on a response filled in by hand.
Q_DECLARE_METATYPE(HttpError::Kind)

namespace {

// Ends with the blank line, so a row only appends chunks: a size in hexadecimal, the data, and a
// chunk of size 0 as the end.
const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Hands out `bytes` as a body of `announced` bytes; what it cannot give it
// leaves short or, with `throws`, refuses with an exception. Tells `log` the
// largest piece it was asked for and when it is let go.
class PatternedBody : public BodySource
{
public:
    // Kept outside the body because the connection takes ownership of the body and destroys it.
    // The log is held by reference and must outlive it.
    struct Log
    {
        qint64 largest = 0;
        bool released = false;
    };

    // The announced size may differ from the number of bytes held; that is how a test makes a body
    // that falls short.
    PatternedBody(QByteArray bytes, qint64 announced, bool throws, Log &log)
        : _bytes(std::move(bytes)), _announced(announced), _throws(throws), _log(log)
    {}
    ~PatternedBody() override { _log.released = true; }

    qint64 size() const override { return _announced; }
    qint64 read(char *into, qint64 count) override
    {
        // Notes what was asked for, not what was given, so the last, shorter read cannot hide too
        // large a request.
        _log.largest = std::max(_log.largest, count);
        // Never more than what is left: once the bytes run out this is 0, and the read gives 0
        // without an error.
        const qint64 taken = std::min(count, _bytes.size() - _at);
        // Thrown before anything is copied or the position moves, and only when the request goes
        // beyond the bytes left.
        if (taken < count && _throws)
            throw std::runtime_error("unreadable");
        std::memcpy(into, _bytes.constData() + _at, static_cast<size_t>(taken));
        _at += taken;
        return taken;
    }

private:
    QByteArray _bytes;
    // What size() tells the connection, and so the Content-Length of the request.
    qint64 _announced;
    bool _throws;
    Log &_log;
    // Offset of the next byte to hand out, from 0 up to the size of _bytes.
    qint64 _at = 0;
};

// A plain GET of the root. Without a handler the body is collected in the response, so callers can
// compare it at once.
HttpResponse get(HttpConnection &connection, const CannedServer &server, TimeLimits limits = {})
{
    return await(connection.send("GET", QUrl(server.url() + "/"), Headers{}, QByteArray(),
                                 ResponseHandler(), limits));
}

} // namespace

class TestHttpConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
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
    void sendsABodyFromItsSource();
    void bodyThatEndsEarlyBreaksTheRequestOff_data();
    void bodyThatEndsEarlyBreaksTheRequestOff();
    void handlerFailureStopsTheExchange();
    void connectionFailures_data();
    void connectionFailures();
    void timeLimits();
    void tls_data();
    void tls();
    void redirectTarget_data();
    void redirectTarget();
};

// Qt Test runs this before the other slots, so the test authority is in place before a TLS test
// uses the default configuration.
void TestHttpConnection::initTestCase()
{
    lumatra_swir::testsupport::trustTestCertificateAuthority();
}

// In the last column, 1 means that the second request went over the same connection and 2 that the
// first one was given up. The close column makes the server hang up after the answer.
void TestHttpConnection::answerFraming_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("connections"); // for this answer and the next
    QTest::newRow("Content-Length")
        << withLength("HTTP/1.1 200 OK", "hello") << false << 200 << QByteArray("hello") << 1;
    // The extension after the semicolon is ignored. The chunks of 5 and 7 bytes join to the 12
    // bytes of the body.
    QTest::newRow("chunked") << chunkedHead + "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n"
                             << false << 200 << QByteArray("hello, world") << 1;
    // Field names and the coding are matched without regard to case. The trailer has to be read
    // off as well, or its line would be taken for the start of the next answer.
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
    // The stray bytes form a complete answer on purpose: a client that kept the connection would
    // return "stray" for the second request instead of "next".
    QTest::newRow("Content-Length, then stray bytes")
        << withLength("HTTP/1.1 200 OK", "abc") +
               "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray"
        << false << 200 << QByteArray("abc") << 2;
    // With neither a length nor chunks, only the close marks the end of the body, so this
    // connection cannot serve again.
    QTest::newRow("until close") << QByteArray("HTTP/1.1 200 OK\r\n\r\nto the end") << true << 200
                                 << QByteArray("to the end") << 2;
    // A 204 has no body whatever its head says. A client that missed this would wait for a close
    // that does not come.
    QTest::newRow("204 without body")
        << QByteArray("HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\n\r\n") << false << 204
        << QByteArray() << 1;
    // The interim answer is skipped; taking it for the final one would leave the 200 to be read as
    // the answer to the next request.
    QTest::newRow("interim 100 first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") + withLength("HTTP/1.1 200 OK", "x") << false
        << 200 << QByteArray("x") << 1;
    QTest::newRow("HTTP/1.0") << withLength("HTTP/1.0 404 Not Found", "404 page\n") << true << 404
                              << QByteArray("404 page\n") << 2;
}

void TestHttpConnection::answerFraming()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, close);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, connections);
    CannedServer server;
    // The second answer has a different body, so leftovers of the first one cannot pass for it.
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
    QCOMPARE(server.connections, connections);
}

void TestHttpConnection::malformedAnswersFail_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");
    // 999 and 42 lie on either side of the accepted range of 100 to 599.
    QTest::newRow("status above 599")
        << withLength("HTTP/1.1 999 Odd", "") << "The server's answer is not HTTP/1.1";
    QTest::newRow("status below 100")
        << withLength("HTTP/1.1 42 Odd", "") << "The server's answer is not HTTP/1.1";
    // Passing the bytes on undecoded would give the caller a wrong body, so the answer is refused.
    QTest::newRow("coding other than chunked")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxyz")
        << "The answer's transfer coding is not supported";
    // Chunks mark the end of a body only if chunked is the last coding applied. The well-formed
    // chunks in this row must not rescue it.
    QTest::newRow("chunked not last")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\n")
        << "The answer's transfer coding is not supported";
    // After the 3 bytes "abc" a line end is due, but "XY" follows.
    QTest::newRow("chunk data without its line end") << chunkedHead + "3\r\nabcXY0\r\n\r\n"
                                                     << "The answer's chunked body is malformed";
    // A server that never ends a line must not make the client hold it all.
    QTest::newRow("endless chunk size") << chunkedHead + "1" + QByteArray(100 * 1024, '0')
                                        << "The answer's chunked body is malformed";
    // The size, 1, is valid here; the limit has to cover the rest of its line too.
    QTest::newRow("endless chunk extension") << chunkedHead + "1;ext=" + QByteArray(100 * 1024, 'x')
                                             << "The answer's chunked body is malformed";
    // The body is already complete at this point, yet the trailer is held to a limit as well.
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
    // The limit only keeps a wrong connection from waiting for ever.
    const auto error = thrown<HttpError>([&] { get(connection, server, {20s, 0ms}); });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::MalformedAnswer);
    // Only the start is fixed; the reason may go on with details.
    QVERIFY2(error->reason().startsWith(message), qPrintable(error->reason()));
    // The message is the reason followed by the address in brackets. The slash is the one that
    // get() adds to the server's address.
    QCOMPARE(error->message(), error->reason() + " (" + server.url() + "/)");
}

void TestHttpConnection::requestHead()
{
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 201 Created", "")}, {withLength("HTTP/1.1 204 x", "")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    // The space must stay encoded as %20 on the wire: a bare one would split the request line in
    // the wrong place.
    const QUrl address(server.url() + "/api/tus/my%20file.bin?override=false");
    await(connection.send("POST", address, Headers{{"X-Auth", "t.o.k"}, {"Upload-Length", "3"}},
                          QByteArray(), ResponseHandler(), {}));
    // The caller gives Content-Length itself here. It must go out once, not a second time from the
    // connection.
    await(connection.send(
        "PATCH", QUrl(server.url() + "/api/tus/my%20file.bin"),
        Headers{{"Content-Type", "application/offset+octet-stream"}, {"Content-Length", "3"}},
        "abc", ResponseHandler(), {}));
    QCOMPARE(server.requests.size(), 2);
    // The authority includes the port, which Host has to name when it is not the default one.
    const QByteArray host = "Host: " + QUrl(server.url()).authority().toLatin1();
    // Compared byte for byte: Host first, then the caller's fields in their order. The empty POST
    // still states a length of 0, so the server does not wait for a body.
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
    // Sent as it is, this value would end its line and begin a field of its own, X-Evil.
    QTest::newRow("line feed in a value") << QByteArray("X-Auth") << QByteArray("a.b.c\nX-Evil: 1");
    QTest::newRow("CR LF in a value") << QByteArray("X-Auth") << QByteArray("a.b.c\r\n\r\nGET /");
    QTest::newRow("carriage return alone") << QByteArray("X-Auth") << QByteArray("a\rb");
    // The length is given because a QByteArray made from the literal alone would stop at the NUL
    // and hold just "a".
    QTest::newRow("NUL in a value") << QByteArray("X-Auth") << QByteArray("a\0b", 3);
    // Names are checked as well as values.
    QTest::newRow("line feed in a name") << QByteArray("X-A\nuth") << QByteArray("a.b.c");
}

void TestHttpConnection::unsafeHeadersAreNeverSent()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    CannedServer server;
    // An answer stands ready, so a request that did go out would succeed and be noticed instead of
    // hanging.
    server.answers = {{withLength("HTTP/1.1 200 OK", "")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    const auto error = thrown<HttpError>([&] {
        await(connection.send("GET", QUrl(server.url() + "/"), Headers{{name, value}}, QByteArray(),
                              ResponseHandler(), {}));
    });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::UnsafeHeader);
    // Header values may be secrets (a token): never part of the message.
    QVERIFY2(!error->message().contains(QLatin1String("a.b.c")), qPrintable(error->message()));
    // Runs pending events first, so a connection whose arrival is still queued would show up in
    // the counts.
    QCoreApplication::processEvents();
    // Not even a connection is made: the fields are checked before connecting.
    QCOMPARE(server.connections, 0);
    QCOMPARE(server.requests.size(), 0);
}

void TestHttpConnection::keepsTheConnectionOpen()
{
    CannedServer server;
    // The second answer both announces the close and carries it out. The third request then needs
    // a new connection, which the same HttpConnection opens by itself.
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
    // The server answers once it has the head, without waiting for the body.
    refusal.early = true;
    server.answers = {refusal, {withLength("HTTP/1.1 200 OK", "next")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    // Filled inside the lambda, since thrown() returns only the error. They hold values only if
    // nothing was thrown, which is checked before they are read.
    std::optional<HttpResponse> refused;
    std::optional<HttpResponse> next;
    const auto error = thrown<HttpError>([&] {
        // 16 MiB is far more than the socket buffers usually take, so much of the body is still
        // unsent when the refusal arrives. The client has to read while it writes, or both sides
        // could wait for each other until the limit.
        refused =
            await(connection.send("PATCH", QUrl(server.url() + "/big"), Headers{},
                                  patterned(16 * 1024 * 1024), ResponseHandler(), {20s, 0ms}));
        next = get(connection, server, {20s, 0ms});
    });
    QVERIFY2(!error, error ? error->what() : "");
    QCOMPARE(refused->statusCode, 413);
    QCOMPARE(next->body, QByteArray("next"));
    // Had the first connection been kept, the server would have taken the next request for more of
    // the unsent body.
    QCOMPARE(server.connections, 2);
}

void TestHttpConnection::streamsTheBodyInSmallPieces()
{
    // 102403 bytes, which is no multiple of 1024, so at least one piece is smaller than the
    // largest allowed.
    const QByteArray body = patterned(100 * 1024 + 3);
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", body, "Content-Type: x/y\r\n")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    QByteArray received;
    qint64 largest = 0;
    int heads = 0;
    ResponseHandler handler;
    // Called once the head is complete and before any data; the empty buffer proves the order. The
    // lookup by a lower-case name finds Content-Type.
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
    // The checks inside the handler prove nothing if it is never called, hence the count.
    QCOMPARE(heads, 1);
    QCOMPARE(received, body);
    // No piece is larger than 1 KiB, however much has arrived at once.
    QVERIFY(largest <= 1024);
    // With a data handler the body is not collected as well, so a large download does not fill the
    // memory.
    QVERIFY(response.body.isEmpty());
}

void TestHttpConnection::sendsABodyFromItsSource()
{
    // Larger than the socket may hold at once: read on as it drains.
    const QByteArray body = patterned(3 * 1024 * 1024 + 5);
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 204 No Content", "")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    PatternedBody::Log log;
    const HttpResponse response = await(connection.send(
        "PATCH", QUrl(server.url() + "/up"), Headers{{"Upload-Offset", "0"}},
        std::make_unique<PatternedBody>(body, body.size(), false, log), ResponseHandler(), {}));
    QCOMPARE(response.statusCode, 204);
    QCOMPARE(server.requests.size(), 1);
    const QByteArray head =
        "PATCH /up HTTP/1.1\r\nHost: " + QUrl(server.url()).authority().toLatin1() +
        "\r\nUpload-Offset: 0\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    // Compares the head and all 3145733 body bytes, so a piece lost, repeated or out of order
    // would show.
    QVERIFY(server.requests.at(0) == head + body);
    // More than 0 shows that the source was really read; the upper bound shows that it is taken in
    // pieces and not loaded whole.
    QVERIFY(log.largest > 0 && log.largest <= HttpConnection::writePiece);
    // The source is gone by the time the answer is handed over, so a file behind it would be
    // closed by then.
    QVERIFY(log.released);
}

void TestHttpConnection::bodyThatEndsEarlyBreaksTheRequestOff_data()
{
    QTest::addColumn<bool>("throws"); // else it just gives less
    QTest::newRow("ends early") << false;
    QTest::newRow("read throws") << true;
}

void TestHttpConnection::bodyThatEndsEarlyBreaksTheRequestOff()
{
    QFETCH(bool, throws);
    CannedServer server;
    // One answer is enough, because the broken-off request never gets one.
    server.answers = {{withLength("HTTP/1.1 200 OK", "next")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    const QUrl address(server.url() + "/up");
    PatternedBody::Log log;
    const auto run = [&] {
        // The source holds 1048583 bytes but announces 2097152. Content-Length has promised the
        // larger number by the time the gap shows, so the request can no longer be put right.
        await(connection.send("PATCH", address, Headers{},
                              std::make_unique<PatternedBody>(patterned(1024 * 1024 + 7),
                                                              2 * 1024 * 1024, throws, log),
                              ResponseHandler(), {}));
    };
    if (throws) {
        // The source's own exception reaches the caller unchanged, not wrapped in an HttpError.
        const auto error = thrown<std::runtime_error>(run);
        QVERIFY(error);
        QCOMPARE(QByteArray(error->what()), QByteArray("unreadable"));
    } else {
        const auto error = thrown<HttpError>(run);
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::ShortBody);
        // Names both the bytes that were read and the bytes announced.
        QCOMPARE(error->message(), "The request's body ended after 1048583 of 2097152 bytes (" +
                                       address.toString() + ")");
    }
    QVERIFY(log.released);
    // The broken-off request never completes at the server, and the next one
    // goes on a connection of its own.
    QCOMPARE(get(connection, server).body, QByteArray("next"));
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(server.requests.at(0).startsWith("GET / HTTP/1.1\r\n"));
    QCOMPARE(server.connections, 2);
}

void TestHttpConnection::handlerFailureStopsTheExchange()
{
    CannedServer server;
    // 5000 bytes in pieces of at most 1024 make at least 5 calls, so a failure at the second one
    // leaves most of the answer unread.
    server.answers = {{withLength("HTTP/1.1 200 OK", patterned(5000))},
                      {withLength("HTTP/1.1 200 OK", "again")}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    ResponseHandler handler;
    int pieces = 0;
    handler.data = [&](const char *, qint64) {
        if (++pieces == 2)
            throw std::runtime_error("disk full");
    };
    const auto error = thrown<std::runtime_error>([&] {
        await(
            connection.send("GET", QUrl(server.url() + "/"), Headers{}, QByteArray(), handler, {}));
    });
    QVERIFY(error);
    QCOMPARE(QByteArray(error->what()), QByteArray("disk full"));
    // Once the handler has thrown it is not called again, although more data was on its way.
    QCOMPARE(pieces, 2);
    // The rest of that answer is never mistaken for the next one.
    const HttpResponse next = await(connection.send("GET", QUrl(server.url() + "/"), Headers{},
                                                    QByteArray(), ResponseHandler(), {}));
    QCOMPARE(next.body, QByteArray("again"));
    QCOMPARE(server.connections, 2);
}

void TestHttpConnection::connectionFailures_data()
{
    QTest::addColumn<bool>("refused"); // else the answer is cut off
    QTest::newRow("connection refused") << true;
    QTest::newRow("answer cut off") << false;
}

void TestHttpConnection::connectionFailures()
{
    QFETCH(bool, refused);
    CannedServer server;
    // Promises 100 bytes, gives 9 and closes. Here the close is a failure, unlike in an answer
    // without a length, where it marks the end.
    server.answers = {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true}};
    QUrl address(server.url() + "/");
    if (refused) {
        // Listens just long enough to be given a free port. The listener is gone at the end of the
        // block, so connecting to that port is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        address.setPort(closed.serverPort());
    }
    HttpConnection connection(address, QSslConfiguration());
    const auto error = thrown<HttpError>([&] {
        await(connection.send("GET", address, Headers{}, QByteArray(), ResponseHandler(), {}));
    });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::Connection);
    // The start of the message is left open, as the two failures differ; the address must follow
    // in both.
    QVERIFY2(error->message().endsWith(" (" + address.toString() + ")"),
             qPrintable(error->message()));
}

void TestHttpConnection::timeLimits()
{
    CannedServer server;
    // The server takes the request and sends nothing, so only the limit can end the wait.
    server.answers = {{QByteArray(), false, true}};
    HttpConnection connection(QUrl(server.url()), QSslConfiguration());
    auto error = thrown<HttpError>([&] {
        // The first limit is for the whole request, the second for getting connected.
        await(connection.send("GET", QUrl(server.url() + "/"), Headers{}, QByteArray(),
                              ResponseHandler(), {200ms, 0ms}));
    });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::TimedOut);
    // This message has the address inside the sentence, not in brackets after it.
    QCOMPARE(error->message(), "The request to " + server.url() + "/ timed out");

    // Takes the connection, never speaks TLS: the connection limit runs out.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QUrl https(QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort()));
    HttpConnection encrypted(https, QSslConfiguration::defaultConfiguration());
    error = thrown<HttpError>([&] {
        // With 60 seconds for the request, the early end can only come from the 200 ms for
        // connecting. That limit covers the TLS handshake too, not just the TCP connection.
        await(
            encrypted.send("GET", https, Headers{}, QByteArray(), ResponseHandler(), {60s, 200ms}));
    });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::TimedOut);
}

void TestHttpConnection::tls_data()
{
    QTest::addColumn<bool>("untrusted");
    QTest::newRow("certificate of the trusted authority") << false;
    QTest::newRow("untrusted certificate") << true;
}

// Verified against the default configuration: the system store and the
// test authority (SSL_CERT_FILE).
void TestHttpConnection::tls()
{
    QFETCH(bool, untrusted);
    TestServer::Options options;
    options.untrusted = untrusted;
    TestServer server(options);
    // The file is put into the server's root and fetched through the share's public address, so it
    // has to exist before the request.
    QVERIFY(lumatra_swir::testsupport::writeFile(server.root() + "/a.bin", patterned(300 * 1024)));
    const QUrl address(server.baseUrl() + "/api/public/dl/" + server.shareCode() + "/a.bin");
    HttpConnection connection(address, QSslConfiguration::defaultConfiguration());
    QByteArray received;
    ResponseHandler handler;
    handler.data = [&](const char *data, qint64 size) {
        received.append(data, size);
    };
    const auto run = [&] {
        return await(connection.send("GET", address, Headers{}, QByteArray(), handler, {30s, 0ms}));
    };

    if (!untrusted) {
        // 300 KiB arrive through the data handler, so decrypted data is streamed in the same way
        // as plain data.
        QCOMPARE(run().statusCode, 200);
        QCOMPARE(received, patterned(300 * 1024));
        return;
    }
    const auto error = thrown<HttpError>(run);
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::Tls);
    // The certificate is refused before the request goes out: the server sees no request, and the
    // caller gets no data.
    QVERIFY(received.isEmpty());
    QVERIFY(server.requests().isEmpty());
}

void TestHttpConnection::redirectTarget_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location"); // empty: no Location header
    QTest::addColumn<QString>("target");      // empty: none

    // Worked out against /api/raw/a/b: ".." leaves the directory a, which gives /api/raw/dl/x. The
    // host and port 8443 are kept, and so is the query.
    for (const int status : {301, 302, 303, 307, 308})
        QTest::addRow("%d, relative", status)
            << status << QByteArray("../dl/x?y=1")
            << QStringLiteral("https://h.example:8443/api/raw/dl/x?y=1");
    // An absolute address replaces the base completely, host and port included.
    QTest::newRow("absolute, elsewhere") << 302 << QByteArray("https://other.example/z")
                                         << QStringLiteral("https://other.example/z");
    QTest::newRow("301 without Location") << 301 << QByteArray() << QString();
    // The class of the status is not enough: 300 and 304 give no target even with a Location, and
    // neither does a 200.
    QTest::newRow("300") << 300 << QByteArray("/a") << QString();
    QTest::newRow("304") << 304 << QByteArray("/a") << QString();
    QTest::newRow("200") << 200 << QByteArray("/a") << QString();
}

void TestHttpConnection::redirectTarget()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(QString, target);
    HttpResponse answer;
    answer.statusCode = status;
    // An empty column leaves the field out altogether rather than sending it empty.
    if (!location.isEmpty())
        answer.headers = {{"location", location}};
    const std::optional<QUrl> next =
        answer.redirectTarget(QUrl(QStringLiteral("https://h.example:8443/api/raw/a/b")));
    // Checked before the value is used, so a missing target fails here instead of being
    // dereferenced.
    QCOMPARE(next.has_value(), !target.isEmpty());
    if (next)
        QCOMPARE(next->toString(), target);
}

// Creates a QCoreApplication, which the sockets and the await calls need for their events, without
// requiring a display.
QTEST_GUILESS_MAIN(TestHttpConnection)
#include "tst_httpconnection.moc"
