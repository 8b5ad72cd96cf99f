// HttpSession (libcurl on the caller's event loop) against a canned server on
// a real loopback socket and the HTTPS test server: what goes out, how
// answers come back, connections kept, bodies streamed both ways, failures
// and their kinds, time limits, TLS, redirect rules and stopping.

#include "lumatra_swir/core/truststore.h"
#include "lumatra_swir/http/bytearraybody.h"
#include "lumatra_swir/http/curlapi.h"
#include "lumatra_swir/http/curlfeatures.h"
#include "lumatra_swir/http/httpsession.h"
#include "lumatra_swir/http/proxy.h"
#include "lumatra_swir/http/redirectrule.h"
#include "lumatra_swir/http/trust.h"
#include "support/awaiting.h"
#include "support/cannedserver.h"
#include "support/platform.h"
#include "support/scopedenvironment.h"
#include "support/testfiles.h"
#include "support/testproxy.h"
#include "support/testserver.h"
#ifdef Q_OS_LINUX
#include "support/squidproxy.h"
#endif

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace lumatra_swir::http;
using lumatra_swir::testsupport::await;
using lumatra_swir::testsupport::CannedServer;
using lumatra_swir::testsupport::patterned;
using lumatra_swir::testsupport::TestServer;
using lumatra_swir::testsupport::thrown;
using lumatra_swir::testsupport::withLength;
using Kind = HttpError::Failure;

namespace {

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

std::unique_ptr<BodySource> bytes(const QByteArray &body)
{
    return std::make_unique<ByteArrayBody>(body);
}

// Hands out `bytes` as a body of `announced` bytes; what it cannot give it
// leaves short or, with `throws`, refuses with an exception.
class ShortBody : public BodySource
{
public:
    ShortBody(QByteArray bytes, qint64 announced, bool throws)
        : m_bytes(std::move(bytes)), m_announced(announced), m_throws(throws)
    {}

    qint64 size() const override { return m_announced; }
    qint64 read(char *into, qint64 count) override
    {
        const qint64 taken = std::min(count, m_bytes.size() - m_at);
        if (taken < count && m_throws)
            throw std::runtime_error("unreadable");
        std::memcpy(into, m_bytes.constData() + m_at, static_cast<size_t>(taken));
        m_at += taken;
        return taken;
    }

private:
    QByteArray m_bytes;
    qint64 m_announced;
    bool m_throws;
    qint64 m_at = 0;
};

QString publicFile(const TestServer &server, const QString &name)
{
    return server.baseUrl() + "/api/public/dl/" + server.shareCode() + "/" + name;
}

// A file of `server` asked for through the proxy `configured` (https_proxy):
// how it failed, or nothing when it did not.
std::optional<HttpError> failureThroughProxy(const TestServer &server, const QString &configured)
{
    lumatra_swir::testsupport::ScopedEnvironment environment;
    lumatra_swir::testsupport::clearProxyEnvironment(environment);
    environment.set("https_proxy", configured.toUtf8());
    HttpSession session;
    return thrown<HttpError>([&] { await(session.send(get(publicFile(server, "a.bin")))); });
}

} // namespace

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
    void progressReachesTheTotals();
    void unsafeHeadersAreNeverSent_data();
    void unsafeHeadersAreNeverSent();
    void answerBeforeTheWholeBody();
    void bodyThatEndsEarlyBreaksTheRequestOff_data();
    void bodyThatEndsEarlyBreaksTheRequestOff();
    void handlerFailureStopsTheExchange();
    void connectionFailures_data();
    void connectionFailures();
    void timeLimits_data();
    void timeLimits();
    void stalledUploadEnds();
    void stopEndsTheRequestAtOnce();
    void tls_data();
    void tls();
    void sslCertFileAmongOtherBlocks();
    void changedAuthoritiesTakeEffect();
    void redirectDecisions_data();
    void redirectDecisions();
    void redirectsFollowedOnTheWire_data();
    void redirectsFollowedOnTheWire();
    void noProxyLists_data();
    void noProxyLists();
    void proxies_data();
    void proxies();
    void proxyFailuresNameTheProxy_data();
    void proxyFailuresNameTheProxy();
    void proxyPasswordNeverShown_data();
    void proxyPasswordNeverShown();
    void companyProxies_data();
    void companyProxies();
    void stopDuringANameLookupThatNeverEnds();
    void httpsProxy_data();
    void httpsProxy();
    void libcurlFeatures_data();
    void libcurlFeatures();
    void limitsThroughAProxyNameIt_data();
    void limitsThroughAProxyNameIt();
};

void TestHttpSession::initTestCase()
{
    lumatra_swir::testsupport::trustTestCertificateAuthority();
}

void TestHttpSession::whatGoesOut()
{
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 201 Created", "")}, {withLength("HTTP/1.1 204 x", "")}};
    HttpSession session;
    const QUrl address(server.url() + "/api/tus/my%20file.bin?override=false");
    await(session.send(request("POST", address, {{"X-Auth", "t.o.k"}, {"Upload-Length", "3"}})));
    HttpRequest patch =
        request("PATCH", QUrl(server.url() + "/api/tus/my%20file.bin"),
                {{"Content-Type", "application/offset+octet-stream"}, {"Content-Length", "3"}});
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

void TestHttpSession::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("Content-Length")
        << withLength("HTTP/1.1 200 OK", "hello") << 200 << QByteArray("OK") << QByteArray("hello");
    QTest::newRow("chunked with trailer")
        << QByteArray("HTTP/1.1 201 Created\r\ntransfer-encoding: Chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << 201 << QByteArray("Created") << QByteArray("abc");
    QTest::newRow("interim 100 first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") + withLength("HTTP/1.1 200 OK", "x") << 200
        << QByteArray("OK") << QByteArray("x");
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
    server.answers = {{answer}, {withLength("HTTP/1.1 200 OK", "next", "X-Next: 1\r\n")}};
    HttpSession session;
    const HttpResponse response = await(session.send(get(server.url() + "/a")));
    QCOMPARE(response.statusCode, status);
    QCOMPARE(response.reasonPhrase, reason);
    QCOMPARE(response.body, body);
    QCOMPARE(response.address, QUrl(server.url() + "/a"));
    QCOMPARE(response.httpVersion, answer.left(8).mid(5));
    const HttpResponse next = await(session.send(get(server.url() + "/b")));
    QCOMPARE(next.body, QByteArray("next"));
    QCOMPARE(next.header("x-next"), QByteArray("1"));
}

void TestHttpSession::keepsTheConnectionOpen()
{
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", "1")},
                      {withLength("HTTP/1.1 200 OK", "2", "Connection: close\r\n"), true},
                      {withLength("HTTP/1.1 200 OK", "3")}};
    HttpSession session;
    for (const char *expected : {"1", "2", "3"})
        QCOMPARE(await(session.send(get(server.url() + "/"))).body, QByteArray(expected));
    QCOMPARE(server.connections, 2);
}

void TestHttpSession::streamsBothWays()
{
    const QByteArray body = patterned(3 * 1024 * 1024 + 5);
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 204 No Content", "")},
                      {withLength("HTTP/1.1 200 OK", body, "Content-Type: x/y\r\n")}};
    HttpSession session;
    HttpRequest up = request("PATCH", QUrl(server.url() + "/up"), {{"Upload-Offset", "0"}});
    up.body = bytes(body);
    QCOMPARE(await(session.send(std::move(up))).statusCode, 204);
    QVERIFY(server.requests.at(0).endsWith("\r\n\r\n" + body));

    HttpRequest down = get(server.url() + "/down");
    QByteArray received;
    int heads = 0;
    down.handler.head = [&](const HttpResponse &head) {
        ++heads;
        QCOMPARE(head.header("content-type"), QByteArray("x/y"));
    };
    down.handler.data = [&](const char *data, qint64 size) {
        received.append(data, size);
    };
    const HttpResponse response = await(session.send(std::move(down)));
    QCOMPARE(heads, 1);
    QVERIFY(received == body);
    QVERIFY(response.body.isEmpty());
}

void TestHttpSession::progressReachesTheTotals()
{
    const QByteArray body = patterned(2 * 1024 * 1024);
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", body)}, {withLength("HTTP/1.1 204 x", "")}};
    HttpSession session;
    Progress last;
    HttpRequest down = get(server.url() + "/down");
    down.handler.data = [](const char *, qint64) {
    };
    down.handler.progress = [&](const Progress &progress) {
        last = progress;
    };
    await(session.send(std::move(down)));
    QCOMPARE(last.received, body.size());
    QCOMPARE(last.expected, body.size());

    HttpRequest up = request("PATCH", QUrl(server.url() + "/up"));
    up.body = bytes(body);
    up.handler.progress = [&](const Progress &progress) {
        last = progress;
    };
    await(session.send(std::move(up)));
    QCOMPARE(last.sent, body.size());
    QCOMPARE(last.toSend, body.size());
}

void TestHttpSession::unsafeHeadersAreNeverSent_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("line feed in a value") << QByteArray("X-Auth") << QByteArray("a.b.c\nX-Evil: 1");
    QTest::newRow("CR LF in a value") << QByteArray("X-Auth") << QByteArray("a.b.c\r\n\r\nGET /");
    QTest::newRow("NUL in a value") << QByteArray("X-Auth") << QByteArray("a.b.c\0b", 7);
    QTest::newRow("line feed in a name") << QByteArray("X-A\nuth") << QByteArray("a.b.c");
}

void TestHttpSession::unsafeHeadersAreNeverSent()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", "")}};
    HttpSession session;
    const auto error = thrown<HttpError>([&] {
        await(session.send(request("GET", QUrl(server.url() + "/"), {{name, value}})));
    });
    QVERIFY(error);
    QCOMPARE(error->failure(), Kind::UnsafeHeader);
    // Header values may be secrets (a token): never part of the message.
    QVERIFY2(!error->message().contains(QLatin1String("a.b.c")), qPrintable(error->message()));
    QCoreApplication::processEvents();
    QCOMPARE(server.connections, 0);
}

void TestHttpSession::answerBeforeTheWholeBody()
{
    // The server refuses a large chunk as soon as it has seen the head: the
    // refusal is the answer, and the next request is not taken for the rest
    // of the body.
    CannedServer server;
    CannedServer::Answer refusal{withLength("HTTP/1.1 413 Request Entity Too Large", "")};
    refusal.early = true;
    server.answers = {refusal, {withLength("HTTP/1.1 200 OK", "next")}};
    HttpSession session;
    HttpRequest big = request("PATCH", QUrl(server.url() + "/big"));
    big.body = bytes(patterned(16 * 1024 * 1024));
    big.limits.whole = 20s;
    QCOMPARE(await(session.send(std::move(big))).statusCode, 413);
    QCOMPARE(await(session.send(get(server.url() + "/"))).body, QByteArray("next"));
}

void TestHttpSession::bodyThatEndsEarlyBreaksTheRequestOff_data()
{
    QTest::addColumn<bool>("throws"); // else it just gives less
    QTest::newRow("ends early") << false;
    QTest::newRow("read throws") << true;
}

void TestHttpSession::bodyThatEndsEarlyBreaksTheRequestOff()
{
    QFETCH(bool, throws);
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", "next")}};
    HttpSession session;
    const QUrl address(server.url() + "/up");
    const auto run = [&] {
        HttpRequest up = request("PATCH", address);
        up.body = std::make_unique<ShortBody>(patterned(1024 * 1024 + 7), 2 * 1024 * 1024, throws);
        await(session.send(std::move(up)));
    };
    if (throws) {
        const auto error = thrown<std::runtime_error>(run);
        QVERIFY(error);
        QCOMPARE(QByteArray(error->what()), QByteArray("unreadable"));
    } else {
        const auto error = thrown<HttpError>(run);
        QVERIFY(error);
        QCOMPARE(error->failure(), Kind::ShortBody);
        QCOMPARE(error->message(), "The request's body ended after 1048583 of 2097152 bytes (" +
                                       address.toString() + ")");
    }
    // The broken-off request never completes at the server.
    QCOMPARE(await(session.send(get(server.url() + "/"))).body, QByteArray("next"));
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(server.requests.at(0).startsWith("GET / HTTP/1.1\r\n"));
}

void TestHttpSession::handlerFailureStopsTheExchange()
{
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 200 OK", patterned(5 * 1024 * 1024))},
                      {withLength("HTTP/1.1 200 OK", "again")}};
    HttpSession session;
    HttpRequest down = get(server.url() + "/");
    qint64 received = 0;
    down.handler.data = [&](const char *, qint64 size) {
        received += size;
        if (received > 1024 * 1024)
            throw std::runtime_error("disk full");
    };
    const auto error = thrown<std::runtime_error>([&] { await(session.send(std::move(down))); });
    QVERIFY(error);
    QCOMPARE(QByteArray(error->what()), QByteArray("disk full"));
    QVERIFY(received < 5 * 1024 * 1024);
    // The rest of that answer is never mistaken for the next one.
    QCOMPARE(await(session.send(get(server.url() + "/"))).body, QByteArray("again"));
}

void TestHttpSession::connectionFailures_data()
{
    QTest::addColumn<bool>("refused"); // else the answer is cut off
    QTest::newRow("connection refused") << true;
    QTest::newRow("answer cut off") << false;
}

void TestHttpSession::connectionFailures()
{
    QFETCH(bool, refused);
    CannedServer server;
    server.answers = {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true}};
    QUrl address(server.url() + "/");
    if (refused) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        address.setPort(closed.serverPort());
    }
    HttpSession session;
    const auto error = thrown<HttpError>([&] { await(session.send(request("GET", address))); });
    QVERIFY(error);
    QCOMPARE(error->failure(), Kind::Connection);
    QVERIFY2(error->message().endsWith(" (" + address.toString() + ")"),
             qPrintable(error->message()));
}

void TestHttpSession::timeLimits_data()
{
    QTest::addColumn<double>("trickleSeconds"); // between pieces of 1000 bytes; 0: one piece
    QTest::addColumn<double>("delaySeconds");   // before the answer
    QTest::addColumn<int>("wholeMs");
    QTest::addColumn<int>("inactivityMs");
    QTest::addColumn<int>("failure"); // -1: none, else the HttpError kind
    // Ten pieces over two seconds: slow but moving, never cut.
    QTest::newRow("trickle within the inactivity limit") << 0.2 << 0.0 << 0 << 1000 << -1;
    QTest::newRow("body stalls") << 5.0 << 0.0 << 0 << 500 << int(Kind::Stalled);
    QTest::newRow("no answer") << 0.0 << 5.0 << 0 << 500 << int(Kind::Stalled);
    QTest::newRow("whole limit, though moving")
        << 0.2 << 0.0 << 700 << 60000 << int(Kind::TimedOut);
}

void TestHttpSession::timeLimits()
{
    QFETCH(double, trickleSeconds);
    QFETCH(double, delaySeconds);
    QFETCH(int, wholeMs);
    QFETCH(int, inactivityMs);
    QFETCH(int, failure);
    TestServer server;
    QVERIFY(lumatra_swir::testsupport::writeFile(server.root() + "/a.bin", QByteArray()));
    lumatra_swir::testsupport::ServerOverride slow;
    slow.pathPrefix = "/api/public/dl/";
    slow.body = QByteArray("start");
    slow.padTo = 10000;
    slow.delaySeconds = delaySeconds;
    if (trickleSeconds > 0) {
        slow.trickleSeconds = trickleSeconds;
        slow.trickleBytes = 1000;
    }
    server.addOverride(slow);
    HttpSession session;
    HttpRequest down = get(publicFile(server, "a.bin"));
    down.limits.whole = std::chrono::milliseconds(wholeMs);
    down.limits.inactivity = std::chrono::milliseconds(inactivityMs);
    QByteArray received;
    down.handler.data = [&](const char *data, qint64 size) {
        received.append(data, size);
    };
    const auto error = thrown<HttpError>([&] { await(session.send(std::move(down))); });
    if (failure < 0) {
        QVERIFY2(!error, error ? error->what() : "");
        QCOMPARE(received.size(), 10000);
        return;
    }
    QVERIFY(error);
    QCOMPARE(int(error->failure()), failure);
    if (error->failure() == Kind::TimedOut)
        QCOMPARE(error->message(), "The request to " + publicFile(server, "a.bin") + " timed out");
    else
        QVERIFY2(error->message().startsWith("Nothing arrived or went out for 500 ms ("),
                 qPrintable(error->message()));
}

void TestHttpSession::stalledUploadEnds()
{
    // Takes the connection, never reads: the body fills the buffers on the
    // way and stops moving.
    QTcpServer deaf;
    QVERIFY(deaf.listen(QHostAddress::LocalHost));
    HttpSession session;
    HttpRequest up =
        request("PATCH", QUrl(QStringLiteral("http://127.0.0.1:%1/up").arg(deaf.serverPort())));
    up.body = bytes(patterned(64 * 1024 * 1024));
    up.limits.inactivity = 500ms;
    const auto error = thrown<HttpError>([&] { await(session.send(std::move(up))); });
    QVERIFY(error);
    QCOMPARE(error->failure(), Kind::Stalled);
}

void TestHttpSession::stopEndsTheRequestAtOnce()
{
    TestServer server;
    QVERIFY(lumatra_swir::testsupport::writeFile(server.root() + "/a.bin", QByteArray()));
    lumatra_swir::testsupport::ServerOverride slow;
    slow.pathPrefix = "/api/public/dl/";
    slow.body = QByteArray("start");
    slow.padTo = 100000;
    slow.trickleSeconds = 0.1;
    slow.trickleBytes = 1000;
    server.addOverride(slow);
    HttpSession session;
    HttpRequest down = get(publicFile(server, "a.bin"));
    qint64 received = 0;
    down.handler.data = [&](const char *, qint64 size) {
        received += size;
        if (received >= 3000)
            QTimer::singleShot(0, &session, [&session] { session.stop(); });
    };
    const auto error = thrown<HttpError>([&] { await(session.send(std::move(down))); });
    QVERIFY(error);
    QCOMPARE(error->failure(), Kind::Stopped);
    QVERIFY(received < 100000);
}

void TestHttpSession::tls_data()
{
    QTest::addColumn<bool>("untrusted"); // the server's certificate
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("given"); // for Mode::Given: a PEM file
    QTest::addColumn<bool>("verified");
    const QString ca = lumatra_swir::testsupport::caCertificatePath();
    const QString other = lumatra_swir::testsupport::untrustedCertificatePath();
    using Mode = TlsTrust::Mode;
    QTest::newRow("system + SSL_CERT_FILE, trusted") << false << int(Mode::System) << "" << true;
    QTest::newRow("system + SSL_CERT_FILE, untrusted") << true << int(Mode::System) << "" << false;
    QTest::newRow("given, its authority") << false << int(Mode::Given) << ca << true;
    // Only the given authorities count, not SSL_CERT_FILE's.
    QTest::newRow("given, another authority") << false << int(Mode::Given) << other << false;
    QTest::newRow("unverified") << true << int(Mode::Unverified) << "" << true;
}

void TestHttpSession::tls()
{
    QFETCH(bool, untrusted);
    QFETCH(int, mode);
    QFETCH(QString, given);
    QFETCH(bool, verified);
    // Wine's Schannel, left to check a certificate on its own, takes any.
    if (lumatra_swir::testsupport::runningUnderWine() && untrusted &&
        TlsTrust::Mode(mode) == TlsTrust::Mode::System)
        QSKIP("Wine's Schannel accepts any certificate when it checks it on its own");
    TestServer::Options options;
    options.untrusted = untrusted;
    TestServer server(options);
    QVERIFY(lumatra_swir::testsupport::writeFile(server.root() + "/a.bin", patterned(300 * 1024)));
    HttpSession session;
    HttpRequest down = get(publicFile(server, "a.bin"));
    if (!given.isEmpty())
        down.address.setHost(QStringLiteral("localhost"));
    down.trust.mode = TlsTrust::Mode(mode);
    if (!given.isEmpty()) {
        QFile file(given);
        QVERIFY(file.open(QIODevice::ReadOnly));
        down.trust.certificates = file.readAll();
    }
    HttpResponse answer;
    const auto error = thrown<HttpError>([&] { answer = await(session.send(std::move(down))); });
    if (verified) {
        QVERIFY2(!error, error ? error->what() : "");
        QCOMPARE(answer.statusCode, 200);
        QCOMPARE(answer.body, patterned(300 * 1024));
        return;
    }
    QVERIFY(error);
    QCOMPARE(error->failure(), Kind::Tls);
    QVERIFY(server.requests().isEmpty());
}

// SSL_CERT_FILE may be a bundle with keys and notes beside the
// certificates; only the certificates reach the TLS library.
void TestHttpSession::sslCertFileAmongOtherBlocks()
{
    if (lumatra_swir::testsupport::runningUnderWine())
        QSKIP("Under Wine the test authority is in the Root store, not in SSL_CERT_FILE");
    using namespace lumatra_swir::testsupport;
    const auto contents = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray ca = contents(caCertificatePath());
    QVERIFY(!ca.isEmpty());
    QTemporaryDir folder;
    const QString bundle = folder.filePath(QStringLiteral("bundle.pem"));
    QVERIFY(writeFile(bundle, "Test authority, for the suites only\n" +
                                  contents(untrustedKeyPath()) + "\nnotes\n" + ca +
                                  "-----BEGIN CERTIFICATE-----\nMIIB"));
    {
        ScopedEnvironment environment;
        environment.set("SSL_CERT_FILE", bundle.toLocal8Bit());
        lumatra_swir::core::installTrustStore();
    }
    const QByteArray installed = lumatra_swir::http::extraAuthorities();
    trustTestCertificateAuthority();
    QCOMPARE(installed.trimmed(), ca.trimmed());
}

// The authorities are read once for the whole process, and again when they
// change: a connection after the change trusts what is trusted now.
void TestHttpSession::changedAuthoritiesTakeEffect()
{
    if (lumatra_swir::testsupport::runningUnderWine())
        QSKIP("Under Wine the test authority is in the Root store, not in SSL_CERT_FILE");
    TestServer server;
    QVERIFY(lumatra_swir::testsupport::writeFile(server.root() + "/a.bin", patterned(1024)));
    // A session of its own each time: a connection kept open would not
    // show a new handshake.
    const auto fetch = [&server] {
        HttpSession session;
        return thrown<HttpError>([&] { await(session.send(get(publicFile(server, "a.bin")))); });
    };
    const QByteArray authorities = lumatra_swir::http::extraAuthorities();
    const auto restore =
        qScopeGuard([&authorities] { lumatra_swir::http::setExtraAuthorities(authorities); });
    QVERIFY(!fetch());
    lumatra_swir::http::setExtraAuthorities({});
    const auto refused = fetch();
    QVERIFY(refused);
    QCOMPARE(refused->failure(), Kind::Tls);
    lumatra_swir::http::setExtraAuthorities(authorities);
    QVERIFY(!fetch());
}

void TestHttpSession::redirectDecisions_data()
{
    QTest::addColumn<int>("rule");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("repeatable");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("followed");
    QTest::addColumn<QString>("next");    // empty: not followed
    QTest::addColumn<QString>("refusal"); // its start; empty: none
    const int none = int(RedirectRule::None);
    const int same = int(RedirectRule::SameServer);
    const int any = int(RedirectRule::AnyServer);
    QTest::newRow("none") << none << QByteArray("GET") << true << 302 << "/c" << 0 << ""
                          << "";
    for (const int status : {301, 302, 303, 307, 308})
        QTest::addRow("same server, GET, %d", status)
            << same << QByteArray("GET") << true << status << "../c?d=1" << 0
            << "https://h.example/c?d=1"
            << "";
    for (const int status : {301, 302, 303})
        QTest::addRow("same server, DELETE, %d: the answer", status)
            << same << QByteArray("DELETE") << true << status << "/c" << 0 << ""
            << "";
    QTest::newRow("same server, POST, 307")
        << same << QByteArray("POST") << true << 307 << "/c" << 0 << "https://h.example/c"
        << "";
    QTest::newRow("same server, streamed PATCH, 308: the answer")
        << same << QByteArray("PATCH") << false << 308 << "/c" << 0 << ""
        << "";
    QTest::newRow("same server, another host")
        << same << QByteArray("GET") << true << 302 << "https://other.example/c" << 0 << ""
        << "a redirect to another server (https://other.example/c)";
    QTest::newRow("same server, another port")
        << same << QByteArray("GET") << true << 302 << "https://h.example:444/c" << 0 << ""
        << "a redirect to another server";
    QTest::newRow("same server, tenth")
        << same << QByteArray("GET") << true << 302 << "/c" << 9 << "https://h.example/c"
        << "";
    QTest::newRow("same server, eleventh")
        << same << QByteArray("GET") << true << 302 << "/c" << 10 << ""
        << "one more redirect (to https://h.example/c) after 10";
    QTest::newRow("any server, another host")
        << any << QByteArray("GET") << true << 301 << "https://other.example:8443/c" << 0
        << "https://other.example:8443/c"
        << "";
    QTest::newRow("any server, to plain http")
        << any << QByteArray("GET") << true << 302 << "http://other.example/c" << 0 << ""
        << "a redirect from https to plain http (http://other.example/c)";
    QTest::newRow("any server, to ftp")
        << any << QByteArray("GET") << true << 302 << "ftp://other.example/c" << 0 << ""
        << "a redirect to ftp://other.example/c, which is not an HTTP address";
    QTest::newRow("no Location") << any << QByteArray("GET") << true << 302 << "" << 0 << ""
                                 << "";
    QTest::newRow("304 is no redirect")
        << any << QByteArray("GET") << true << 304 << "/c" << 0 << ""
        << "";
}

void TestHttpSession::redirectDecisions()
{
    QFETCH(int, rule);
    QFETCH(QByteArray, method);
    QFETCH(bool, repeatable);
    QFETCH(int, status);
    QFETCH(QString, location);
    QFETCH(int, followed);
    QFETCH(QString, next);
    QFETCH(QString, refusal);
    HttpResponse answer;
    answer.address = QUrl("https://h.example/a/b");
    answer.statusCode = status;
    if (!location.isEmpty())
        answer.headers = {{"location", location.toUtf8()}};
    const RedirectDecision decision =
        decideRedirect(RedirectRule(rule), method, repeatable, answer, followed);
    QCOMPARE(decision.follow ? decision.follow->toString() : QString(), next);
    QCOMPARE(decision.refusal.has_value(), !refusal.isEmpty());
    if (decision.refusal)
        QVERIFY2(decision.refusal->startsWith(refusal), qPrintable(*decision.refusal));
}

void TestHttpSession::redirectsFollowedOnTheWire_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("rule");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("answered"); // the final status
    QTest::newRow("GET, same server")
        << QByteArray("GET") << int(RedirectRule::SameServer) << 302 << 200;
    QTest::newRow("POST keeps its method and body on 307")
        << QByteArray("POST") << int(RedirectRule::SameServer) << 307 << 200;
    QTest::newRow("POST on 303: the answer")
        << QByteArray("POST") << int(RedirectRule::SameServer) << 303 << 303;
    QTest::newRow("rule none") << QByteArray("GET") << int(RedirectRule::None) << 301 << 301;
}

void TestHttpSession::redirectsFollowedOnTheWire()
{
    QFETCH(QByteArray, method);
    QFETCH(int, rule);
    QFETCH(int, status);
    QFETCH(int, answered);
    CannedServer server;
    server.answers = {{withLength("HTTP/1.1 " + QByteArray::number(status) + " Moved",
                                  patterned(10000), "Location: /moved\r\n")},
                      {withLength("HTTP/1.1 200 OK", "here")}};
    HttpSession session;
    HttpRequest sent = request(method, QUrl(server.url() + "/first"));
    if (method == "POST")
        sent.body = bytes("{\"a\": 1}");
    sent.redirects = RedirectRule(rule);
    int heads = 0;
    sent.handler.head = [&](const HttpResponse &) {
        ++heads;
    };
    const HttpResponse answer = await(session.send(std::move(sent)));
    QCOMPARE(answer.statusCode, answered);
    // The handler sees the answer that counts, not the redirects on the way.
    QCOMPARE(heads, 1);
    if (answered != 200) {
        QCOMPARE(server.requests.size(), 1);
        return;
    }
    QCOMPARE(answer.body, QByteArray("here"));
    QCOMPARE(answer.address, QUrl(server.url() + "/moved"));
    QCOMPARE(server.requests.size(), 2);
    QVERIFY(server.requests.at(1).startsWith(method + " /moved HTTP/1.1\r\n"));
    if (method == "POST")
        QVERIFY(server.requests.at(1).endsWith("\r\n\r\n{\"a\": 1}"));
    QCOMPARE(server.connections, 1);
}

void TestHttpSession::noProxyLists_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("covered");
    QTest::newRow("empty") << ""
                           << "example.com" << false;
    QTest::newRow("star") << "*"
                          << "example.com" << true;
    QTest::newRow("same host") << "example.com"
                               << "example.com" << true;
    QTest::newRow("letter case") << "Example.COM"
                                 << "example.com" << true;
    QTest::newRow("subdomain") << "example.com"
                               << "data.example.com" << true;
    QTest::newRow("leading dot") << ".example.com"
                                 << "data.example.com" << true;
    QTest::newRow("only a suffix") << "example.com"
                                   << "badexample.com" << false;
    QTest::newRow("list with blanks") << "a.org, example.com ,b.org"
                                      << "example.com" << true;
    QTest::newRow("IP address") << "127.0.0.1"
                                << "127.0.0.1" << true;
    QTest::newRow("other IP address") << "127.0.0.1"
                                      << "127.0.0.2" << false;
    QTest::newRow("subnet") << "10.0.0.0/8"
                            << "10.1.2.3" << true;
    QTest::newRow("IPv6") << "::1"
                          << "::1" << true;
    QTest::newRow("outside the subnet") << "10.0.0.0/8"
                                        << "11.1.2.3" << false;
    QTest::newRow("last address of a /12") << "172.16.0.0/12"
                                           << "172.31.255.255" << true;
    QTest::newRow("first address past a /12") << "172.16.0.0/12"
                                              << "172.32.0.0" << false;
    QTest::newRow("IPv6 subnet") << "fd00::/8"
                                 << "fd12:3456::1" << true;
    QTest::newRow("IPv6 in brackets") << "[::1]"
                                      << "::1" << true;
    QTest::newRow("an IPv4 subnet never covers IPv6") << "0.0.0.0/0"
                                                      << "::1" << false;
    QTest::newRow("prefix longer than the address") << "10.0.0.0/33"
                                                    << "10.0.0.1" << false;
    QTest::newRow("an address entry is no name") << "127.0.0.1"
                                                 << "localhost" << false;
}

void TestHttpSession::noProxyLists()
{
    QFETCH(QString, list);
    QFETCH(QString, host);
    QFETCH(bool, covered);
    QCOMPARE(noProxyCovers(list, host), covered);
}

void TestHttpSession::proxies_data()
{
    QTest::addColumn<QByteArray>("variable"); // set to the proxy's address
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<bool>("https");
    QTest::addColumn<bool>("throughProxy");
    QTest::newRow("https_proxy") << QByteArray("https_proxy") << QByteArray() << true << true;
    QTest::newRow("HTTPS_PROXY") << QByteArray("HTTPS_PROXY") << QByteArray() << true << true;
    QTest::newRow("all_proxy") << QByteArray("all_proxy") << QByteArray() << true << true;
    QTest::newRow("http_proxy, plain http")
        << QByteArray("http_proxy") << QByteArray() << false << true;
    QTest::newRow("http_proxy is not for https")
        << QByteArray("http_proxy") << QByteArray() << true << false;
    QTest::newRow("no_proxy names the host")
        << QByteArray("https_proxy") << QByteArray("localhost,127.0.0.1") << true << false;
    QTest::newRow("no_proxy names others")
        << QByteArray("https_proxy") << QByteArray("example.com") << true << true;
    QTest::newRow("credentials in the address")
        << QByteArray("https_proxy") << QByteArray() << true << true;
}

void TestHttpSession::proxies()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, noProxy);
    QFETCH(bool, https);
    QFETCH(bool, throughProxy);
    const bool credentials = QByteArray(QTest::currentDataTag()).startsWith("credentials");
    lumatra_swir::testsupport::TestProxy::Options options;
    if (credentials)
        options.requireAuth = QStringLiteral("alice:s3 cret");
    lumatra_swir::testsupport::TestProxy proxy(options);
    lumatra_swir::testsupport::ScopedEnvironment environment;
    lumatra_swir::testsupport::clearProxyEnvironment(environment);
    environment.set(variable, proxy.urlWithCredentials().toUtf8());
    if (!noProxy.isEmpty())
        environment.set("no_proxy", noProxy);

    TestServer server;
    CannedServer plain;
    plain.answers = {{withLength("HTTP/1.1 200 OK", "plain")}};
    QVERIFY(lumatra_swir::testsupport::writeFile(server.root() + "/a.bin", patterned(1000)));
    const QString address = https ? publicFile(server, "a.bin") : plain.url() + "/a";
    HttpSession session;
    const HttpResponse answer = await(session.send(get(address)));
    QCOMPARE(answer.statusCode, 200);
    QCOMPARE(answer.body, https ? patterned(1000) : QByteArray("plain"));

    auto proxied = proxy.requests();
    if (!throughProxy) {
        QCOMPARE(proxied.size(), 0);
        return;
    }
    // Asked for credentials, curl first learns which kind the proxy wants
    // (any of Basic, Digest, NTLM, Negotiate): one 407 before the tunnel.
    if (credentials) {
        QCOMPARE(proxied.size(), 2);
        QCOMPARE(proxied.takeFirst().status, 407);
    }
    QCOMPARE(proxied.size(), 1);
    QCOMPARE(proxied.at(0).method, https ? QByteArray("CONNECT") : QByteArray("GET"));
    QCOMPARE(proxied.at(0).target,
             https ? QStringLiteral("127.0.0.1:%1").arg(server.port()) : address);
}

void TestHttpSession::proxyFailuresNameTheProxy_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("credentials"); // the proxy asks for some; are they given?
    QTest::addColumn<bool>("reachable");
    QTest::newRow("refused") << true << false << true;
    QTest::newRow("credentials missing") << false << false << true;
    QTest::newRow("nobody there") << false << false << false;
    // The address shown never carries the password.
    QTest::newRow("wrong credentials") << false << true << true;
}

void TestHttpSession::proxyFailuresNameTheProxy()
{
    QFETCH(bool, refuse);
    QFETCH(bool, credentials);
    QFETCH(bool, reachable);
    lumatra_swir::testsupport::TestProxy::Options options;
    options.refuse = refuse;
    if (!refuse)
        options.requireAuth = QStringLiteral("alice:s3cret");
    lumatra_swir::testsupport::TestProxy proxy(options);
    QString proxyAddress = proxy.url();
    QString configured = proxyAddress;
    if (credentials)
        configured = QString(proxy.urlWithCredentials()).replace("s3cret", "wrong");
    QTcpServer closed;
    if (!reachable) {
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        proxyAddress = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        configured = proxyAddress;
        closed.close();
    }
    TestServer server;
    const std::optional<HttpError> error = failureThroughProxy(server, configured);
    QVERIFY(error);
    QCOMPARE(error->failure(), Kind::Connection);
    QVERIFY2(error->message().contains("through the proxy " + proxyAddress),
             qPrintable(error->message()));
    QVERIFY(!error->message().contains("wrong"));
    QVERIFY(server.requests().isEmpty());
}

void TestHttpSession::proxyPasswordNeverShown_data()
{
    // %1: a port where nobody listens. What is configured, what is shown.
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no scheme") << "alice:Geheim42@127.0.0.1:%1"
                               << "127.0.0.1:%1";
    QTest::newRow("with scheme and path") << "http://alice:Geheim42@127.0.0.1:%1/"
                                          << "http://127.0.0.1:%1";
    QTest::newRow("@ in the password") << "alice:Geh@im42@127.0.0.1:%1"
                                       << "127.0.0.1:%1";
    QTest::newRow("encoded @") << "http://alice:Geh%40im42@127.0.0.1:%1"
                               << "http://127.0.0.1:%1";
    QTest::newRow("no scheme, no port") << "alice:Geheim42@127.0.0.1"
                                        << "127.0.0.1";
}

// Whatever form the proxy's address takes, a failure through it names the
// proxy without its user information.
void TestHttpSession::proxyPasswordNeverShown()
{
    QFETCH(QString, configured);
    QFETCH(QString, shown);
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    if (configured.contains(QLatin1String("%1")))
        configured = configured.arg(port);
    if (shown.contains(QLatin1String("%1")))
        shown = shown.arg(port);
    TestServer server;
    const std::optional<HttpError> error = failureThroughProxy(server, configured);
    QVERIFY(error);
    QCOMPARE(error->failure(), Kind::Connection);
    QVERIFY2(error->message().contains("through the proxy " + shown + " ("),
             qPrintable(error->message()));
    QVERIFY2(!error->message().contains("Geh") && !error->message().contains("alice"),
             qPrintable(error->message()));
}

void TestHttpSession::companyProxies_data()
{
    QTest::addColumn<int>("scheme");    // SquidProxy::Scheme
    QTest::addColumn<QString>("given"); // "user:password" in the address; empty: none
    QTest::addColumn<bool>("allowed");
#ifdef Q_OS_LINUX
    using Scheme = lumatra_swir::testsupport::SquidProxy::Scheme;
    QTest::newRow("Basic") << int(Scheme::Basic) << "alice:s3 cr@t" << true;
    QTest::newRow("Digest") << int(Scheme::Digest) << "alice:s3 cr@t" << true;
    QTest::newRow("NTLM") << int(Scheme::Ntlm) << "alice:s3 cr@t" << true;
    QTest::newRow("Basic, wrong password") << int(Scheme::Basic) << "alice:wr0ng" << false;
    QTest::newRow("Digest, wrong password") << int(Scheme::Digest) << "alice:wr0ng" << false;
    QTest::newRow("Basic, no user given") << int(Scheme::Basic) << "" << false;
#endif
}

// Proxies as companies run them (Debian's squid with its authentication
// helpers): every scheme curl can answer is answered, and a refusal says so
// without the password.
void TestHttpSession::companyProxies()
{
#ifndef Q_OS_LINUX
    QSKIP("squid runs on Linux; the Windows log-in through SSPI cannot be shown under Wine");
#else
    using lumatra_swir::testsupport::SquidProxy;
    QFETCH(int, scheme);
    QFETCH(QString, given);
    QFETCH(bool, allowed);
    if (const QString why = SquidProxy::unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    const SquidProxy proxy(SquidProxy::Scheme(scheme), QStringLiteral("alice"),
                           QStringLiteral("s3 cr@t"));
    QString configured = proxy.url();
    if (!given.isEmpty()) {
        const qsizetype colon = given.indexOf(QLatin1Char(':'));
        configured.replace(QLatin1String("://"),
                           QLatin1String("://") +
                               QString::fromLatin1(QUrl::toPercentEncoding(given.left(colon))) +
                               QLatin1Char(':') +
                               QString::fromLatin1(QUrl::toPercentEncoding(given.mid(colon + 1))) +
                               QLatin1Char('@'));
    }
    lumatra_swir::testsupport::ScopedEnvironment environment;
    lumatra_swir::testsupport::clearProxyEnvironment(environment);
    environment.set("https_proxy", configured.toUtf8());

    TestServer server;
    QVERIFY(lumatra_swir::testsupport::writeFile(server.root() + "/a.bin", patterned(1000)));
    auto session = std::make_unique<HttpSession>();
    if (allowed) {
        const HttpResponse answer = await(session->send(get(publicFile(server, "a.bin"))));
        QCOMPARE(answer.statusCode, 200);
        QCOMPARE(answer.body, patterned(1000));
        // squid logs a tunnel with its user (NTLM's fake helper mangles the
        // name around it) once it is closed.
        session.reset();
        QTRY_VERIFY2_WITH_TIMEOUT(proxy.accessLog().contains(QStringLiteral("TCP_TUNNEL/200")),
                                  qPrintable(proxy.accessLog()), 30000);
        QVERIFY2(proxy.accessLog().contains(QStringLiteral("alice")),
                 qPrintable(proxy.accessLog()));
        return;
    }
    const auto error =
        thrown<HttpError>([&] { await(session->send(get(publicFile(server, "a.bin")))); });
    QVERIFY(error);
    const QString message = error->message();
    QVERIFY2(message.contains(QStringLiteral("407")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("through the proxy ") + proxy.url()),
             qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("wr0ng")), qPrintable(message));
#endif
}

// Offline, or behind a resolver that never answers, a stop (and every time
// limit, and the end of the program) waited for curl's name lookup to give up:
// 9.5 s with the system's defaults. The resolver here is a black hole on
// loopback, in a network and mount namespace of the test's own; the lookup
// asks it again 20 s after its first query.
void TestHttpSession::stopDuringANameLookupThatNeverEnds()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a resolver of its own (Linux namespaces)");
#else
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("no unshare program");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString resolver = folder.filePath(QStringLiteral("resolv.conf"));
    QVERIFY(lumatra_swir::testsupport::writeFile(
        resolver, "nameserver 127.0.0.1\noptions single-request timeout:20 attempts:2\n"));
    const QString script = QStringLiteral(
        "mount --bind \"$1\" /etc/resolv.conf && ip link set lo up || exit 3\n"
        "python3 -S -c 'import socket\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "s.bind((\"127.0.0.1\", 53))\n"
        "print(\"ready\", flush=True)\n"
        "while True:\n"
        "    s.recv(4096)\n"
        "    print(\"query\", flush=True)' > \"$2\" &\n"
        "for i in $(seq 600); do grep -q ready \"$2\" && break; sleep 0.05; done\n"
        "(for i in $(seq 600); do grep -q query \"$2\" && break; sleep 0.05; done; echo stop) |\n"
        "  \"$3\" http://correction-data.example/a.zip\n"
        "echo \"queries: $(grep -c query \"$2\")\"\n"
        "kill %1\n");
    QProcess child;
    child.start(unshare, {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                          QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("sh"),
                          QStringLiteral("-c"), script, QStringLiteral("sh"), resolver,
                          folder.filePath(QStringLiteral("queries")),
                          QCoreApplication::applicationDirPath() + QStringLiteral("/lookupchild")});
    QVERIFY2(child.waitForFinished(110000), qPrintable(child.errorString()));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    if (child.exitCode() == 3)
        QSKIP(qPrintable(QStringLiteral("no namespaces of its own here: ") +
                         QString::fromLocal8Bit(child.readAllStandardError())));
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("ended: The request was stopped "
                                         "(http://correction-data.example/a.zip)"));
    // Ended while the resolver still waited for the answer to its first
    // query: it had not asked again.
    QCOMPARE(lines.at(1), QStringLiteral("queries: 1"));
#endif
}

void TestHttpSession::libcurlFeatures_data()
{
    QTest::addColumn<uint>("version"); // 0: the loaded library's
    QTest::addColumn<int>("without");  // features taken away
    QTest::addColumn<QStringList>("missing");

    QTest::newRow("the loaded library") << 0u << 0 << QStringList{};
    QTest::newRow("7.86.0") << 0x075600u << 0 << QStringList{"version 7.87.0 or later"};
    QTest::newRow("no threaded or asynchronous resolver")
        << 0u << int(CURL_VERSION_ASYNCHDNS) << QStringList{"AsynchDNS"};
    QTest::newRow("no NTLM, no SPNEGO")
        << 0u << int(CURL_VERSION_NTLM | CURL_VERSION_SPNEGO) << QStringList{"NTLM", "SPNEGO"};
    QTest::newRow("no TLS") << 0u << int(CURL_VERSION_SSL | CURL_VERSION_HTTPS_PROXY)
                            << QStringList{"SSL", "HTTPS-proxy"};
#ifdef Q_OS_WIN
    QTest::newRow("no SSPI") << 0u << int(CURL_VERSION_SSPI) << QStringList{"SSPI"};
#else
    QTest::newRow("no HTTP/2") << 0u << int(CURL_VERSION_HTTP2) << QStringList{"HTTP2"};
#endif
}

// What the transport needs of the libcurl it loads; the loaded one (Debian's,
// or the Windows build's) has it all.
void TestHttpSession::libcurlFeatures()
{
    QFETCH(uint, version);
    QFETCH(int, without);
    QFETCH(QStringList, missing);
    curl_version_info_data info = *curl().version_info(CURLVERSION_NOW);
    if (version != 0)
        info.version_num = version;
    info.features &= ~without;
    QCOMPARE(missingCurlFeatures(info), missing);
}

void TestHttpSession::limitsThroughAProxyNameIt_data()
{
    QTest::addColumn<bool>("whole"); // the whole limit, else the inactivity limit
    QTest::addColumn<QString>("message");
    QTest::newRow("whole limit")
        << true
        << "The request to https://correction-data.example/a.zip timed out, through the "
           "proxy http://127.0.0.1:%1";
    QTest::newRow("inactivity limit")
        << false
        << "Nothing arrived or went out for 300 ms, through the proxy "
           "http://127.0.0.1:%1 (https://correction-data.example/a.zip)";
}

// A proxy that takes the connection and never answers: the message names it,
// as a refused one's does, and never its password.
void TestHttpSession::limitsThroughAProxyNameIt()
{
    QFETCH(bool, whole);
    QFETCH(QString, message);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    lumatra_swir::testsupport::ScopedEnvironment environment;
    lumatra_swir::testsupport::clearProxyEnvironment(environment);
    environment.set(
        "https_proxy",
        QStringLiteral("http://alice:s3cret@127.0.0.1:%1").arg(silent.serverPort()).toUtf8());
    HttpRequest request = get(QStringLiteral("https://correction-data.example/a.zip"));
    if (whole)
        request.limits.whole = 300ms;
    else
        request.limits.inactivity = 300ms;
    HttpSession session;
    const auto error = thrown<HttpError>([&] { await(session.send(std::move(request))); });
    QVERIFY(error);
    QCOMPARE(error->failure(), whole ? Kind::TimedOut : Kind::Stalled);
    QCOMPARE(error->message(), message.arg(silent.serverPort()));
}

void TestHttpSession::httpsProxy_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("certificate of a trusted authority") << true;
    QTest::newRow("certificate of an unknown authority") << false;
}

// A proxy spoken to over TLS is trusted as the server is: the authorities of
// SSL_CERT_FILE (here the test authority) count for it too, and one whose
// certificate nobody vouches for is refused, naming it.
void TestHttpSession::httpsProxy()
{
#ifndef Q_OS_LINUX
    QSKIP("squid runs on Linux");
#else
    using lumatra_swir::testsupport::SquidProxy;
    QFETCH(bool, trusted);
    if (const QString why = SquidProxy::unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    const SquidProxy proxy(SquidProxy::Scheme::None, {}, {},
                           trusted ? SquidProxy::Listening::HttpsTrusted
                                   : SquidProxy::Listening::HttpsUntrusted);
    lumatra_swir::testsupport::ScopedEnvironment environment;
    lumatra_swir::testsupport::clearProxyEnvironment(environment);
    environment.set("https_proxy", proxy.url().toUtf8());

    TestServer server;
    QVERIFY(lumatra_swir::testsupport::writeFile(server.root() + "/a.bin", patterned(1000)));
    HttpSession session;
    const auto error =
        thrown<HttpError>([&] { await(session.send(get(publicFile(server, "a.bin")))); });
    if (trusted) {
        QVERIFY2(!error, error ? qPrintable(error->message()) : "");
        return;
    }
    QVERIFY(error);
    QVERIFY2(error->message().contains(QStringLiteral("through the proxy ") + proxy.url()),
             qPrintable(error->message()));
#endif
}

QTEST_GUILESS_MAIN(TestHttpSession)
#include "tst_httpsession.moc"
