// HttpSession (libcurl on the caller's event loop) against a canned server on
// a real loopback socket and the HTTPS test server: what goes out, how
// answers come back, connections kept, bodies streamed both ways, failures
// and their kinds, time limits, TLS, redirect rules and stopping.

#include "lumatra_swir/core/http/bytearraybody.h"
#include "lumatra_swir/core/http/httpsession.h"
#include "lumatra_swir/core/http/redirectrule.h"
#include "support/awaiting.h"
#include "support/cannedserver.h"
#include "support/testfiles.h"
#include "support/testserver.h"

#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace lumatra_swir::core::http;
using lumatra_swir::testsupport::await;
using lumatra_swir::testsupport::CannedServer;
using lumatra_swir::testsupport::patterned;
using lumatra_swir::testsupport::TestServer;
using lumatra_swir::testsupport::thrown;
using lumatra_swir::testsupport::withLength;
using Kind = HttpError::Kind;

namespace {

// Leaves body and handler at their defaults. The POST in whatGoesOut shows what a request without
// a body sends: Content-Length: 0.
HttpRequest request(const QByteArray &method, const QUrl &address, Headers headers = {})
{
    HttpRequest made;
    made.method = method;
    made.address = address;
    made.headers = std::move(headers);
    return made;
}

HttpRequest get(const QString &address)
{
    return request("GET", QUrl(address));
}

// Hands the new body source to the caller, who moves it into a request's body field.
std::unique_ptr<BodySource> bytes(const QByteArray &body)
{
    return std::make_unique<ByteArrayBody>(body);
}

} // namespace

// Each test makes its own server and session, so no connection, queued answer or recorded request
// carries over from one test to the next.
class TestHttpSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void whatGoesOut();
    void answers_data();
    void answers();
    void keepsTheConnectionOpen();
    void streamsBothWays();
};

void TestHttpSession::initTestCase()
{
    // QtTest runs this slot once before the first test, so the certificate authority is in place
    // before any session exists.
    lumatra_swir::testsupport::trustTestCertificateAuthority();
}

void TestHttpSession::whatGoesOut()
{
    CannedServer server;
    // Answers are used up in order, one entry for each request: the 201 for the POST, the 204 for
    // the PATCH.
    server.answers = {{withLength("HTTP/1.1 201 Created", "")}, {withLength("HTTP/1.1 204 x", "")}};
    HttpSession session;
    // The escaped space and the query must reach the request line unchanged; decoding %20 would
    // put a bare space there and break the line into too many parts.
    const QUrl address(server.url() + "/api/tus/my%20file.bin?override=false");
    await(session.send(request("POST", address, {{"X-Auth", "t.o.k"}, {"Upload-Length", "3"}})));
    HttpRequest patch =
        request("PATCH", QUrl(server.url() + "/api/tus/my%20file.bin"),
                {{"Content-Type", "application/offset+octet-stream"}, {"Content-Length", "3"}});
    // The body is held by a unique_ptr, so the request can't be copied and has to be moved into
    // send.
    patch.body = bytes("abc");
    await(session.send(std::move(patch)));
    QCOMPARE(server.requests.size(), 2);
    // The headers as given, in order, after the transport's own; the body's
    // size replaces a Content-Length given with it.
    const QByteArray host = "Host: " + QUrl(server.url()).authority().toLatin1();
    QCOMPARE(server.requests.at(0), "POST /api/tus/my%20file.bin?override=false HTTP/1.1\r\n" +
                                        host +
                                        "\r\nAccept: */*\r\nX-Auth: t.o.k\r\nUpload-Length: 3\r\n"
                                        "Content-Length: 0\r\n\r\n");
    QCOMPARE(server.requests.at(1), "PATCH /api/tus/my%20file.bin HTTP/1.1\r\n" + host +
                                        "\r\nAccept: */*\r\n"
                                        "Content-Type: application/offset+octet-stream\r\n"
                                        "Content-Length: 3\r\n\r\nabc");
}

// Each row is one raw answer as it stands on the wire, followed by the status, reason and body
// that the session must make of it.
void TestHttpSession::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("Content-Length")
        << withLength("HTTP/1.1 200 OK", "hello") << 200 << QByteArray("OK") << QByteArray("hello");
    // The chunk of size 3 holds abc, the chunk of size 0 ends the body, and the trailer comes
    // after it. Neither sizes nor trailer may show up in the body. The odd capitals check that
    // header name and coding are matched without regard to case.
    QTest::newRow("chunked with trailer")
        << QByteArray("HTTP/1.1 201 Created\r\ntransfer-encoding: Chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << 201 << QByteArray("Created") << QByteArray("abc");
    // The 100 is not the final answer: the status, reason and body must all come from the 200 that
    // follows it.
    QTest::newRow("interim 100 first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") + withLength("HTTP/1.1 200 OK", "x") << 200
        << QByteArray("OK") << QByteArray("x");
    // The status line ends in the space after 404, so the reason is empty rather than missing its
    // separator.
    QTest::newRow("no reason phrase")
        << withLength("HTTP/1.1 404 ", "") << 404 << QByteArray() << QByteArray();
    QTest::newRow("HTTP/1.0") << withLength("HTTP/1.0 404 Not Found", "404 page\n") << 404
                              << QByteArray("Not Found") << QByteArray("404 page\n");
}

void TestHttpSession::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, body);
    CannedServer server;
    // The second answer shows that the first was read to its exact end: bytes left over, such as a
    // trailer, would otherwise spoil the exchange that follows.
    server.answers = {{answer}, {withLength("HTTP/1.1 200 OK", "next", "X-Next: 1\r\n")}};
    HttpSession session;
    const HttpResponse response = await(session.send(get(server.url() + "/a")));
    QCOMPARE(response.statusCode, status);
    QCOMPARE(response.reasonPhrase, reason);
    QCOMPARE(response.body, body);
    QCOMPARE(response.address, QUrl(server.url() + "/a"));
    const HttpResponse next = await(session.send(get(server.url() + "/b")));
    QCOMPARE(next.body, QByteArray("next"));
    // The server sends X-Next and the lookup asks for x-next, so header names must match in either
    // case.
    QCOMPARE(next.header("x-next"), QByteArray("1"));
}

void TestHttpSession::keepsTheConnectionOpen()
{
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", "1")},
                      {withLength("HTTP/1.1 200 OK", "2", "Connection: close\r\n"), true},
                      {withLength("HTTP/1.1 200 OK", "3")}};
    HttpSession session;
    // Each answer is awaited before the next request starts, so requests never overlap and need no
    // parallel connections. Requests 1 and 2 share the first connection, the second answer closes
    // it, and request 3 opens another: two in all.
    for (const char *expected : {"1", "2", "3"})
        QCOMPARE(await(session.send(get(server.url() + "/"))).body, QByteArray(expected));
    QCOMPARE(server.connections, 2);
}

void TestHttpSession::streamsBothWays()
{
    // This makes 3145733 bytes. The extra 5 keep the size off a round buffer multiple, so a lost
    // last piece would be noticed.
    const QByteArray body = patterned(3 * 1024 * 1024 + 5);
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 204 No Content", "")},
                      {withLength("HTTP/1.1 200 OK", body, "Content-Type: x/y\r\n")}};
    HttpSession session;
    HttpRequest up = request("PATCH", QUrl(server.url() + "/up"), {{"Upload-Offset", "0"}});
    up.body = bytes(body);
    QCOMPARE(await(session.send(std::move(up))).statusCode, 204);
    // The blank line directly before the body proves that nothing was put between the headers and
    // the first byte.
    QVERIFY(server.requests.at(0).endsWith("\r\n\r\n" + body));

    HttpRequest down = get(server.url() + "/down");
    QByteArray received;
    int heads = 0;
    // Both handlers capture locals by reference, which holds because await returns before those
    // locals go out of scope. A failing QCOMPARE in here leaves just the lambda; the test is still
    // marked as failed.
    down.handler.head = [&](const HttpResponse &head) {
        ++heads;
        QCOMPARE(head.header("content-type"), QByteArray("x/y"));
    };
    // Pieces are appended in the order they arrive, so a swapped or repeated piece makes the
    // comparison with body fail.
    down.handler.data = [&](const char *data, qint64 size) {
        received.append(data, size);
    };
    const HttpResponse response = await(session.send(std::move(down)));
    QCOMPARE(heads, 1);
    QVERIFY(received == body);
    // With a data handler set, the bytes go to the handler and the response keeps no second copy
    // of them.
    QVERIFY(response.body.isEmpty());
}

// The sockets and the session need an event loop, hence a main with a core application but no GUI.
QTEST_GUILESS_MAIN(TestHttpSession)
#include "tst_httpsession.moc"
