// HttpSession over HTTP/2: curl offers h2 through ALPN on every https
// connection, and a server that takes it must get the same behaviour as one
// that speaks HTTP/1.1. The HTTPS test server speaks HTTP/1.1 only, so an
// nghttpx front (Http2Front) stands before it and each check runs through
// the front and straight to the server: bodies both ways, the head that
// handlers see, redirects under the SameServer rule and the inactivity
// limit.

#include "lumatra_swir/http/bytearraybody.h"
#include "lumatra_swir/http/httpsession.h"
#include "lumatra_swir/http/reasonphrase.h"
#include "support/awaiting.h"
#include "support/h2front.h"
#include "support/testfiles.h"
#include "support/testserver.h"

#include <QCryptographicHash>
#include <QTest>

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using namespace lumatra_swir::http;
using lumatra_swir::testsupport::await;
using lumatra_swir::testsupport::Http2Front;
using lumatra_swir::testsupport::LoggedRequest;
using lumatra_swir::testsupport::patterned;
using lumatra_swir::testsupport::ServerOverride;
using lumatra_swir::testsupport::TestServer;
using lumatra_swir::testsupport::thrown;
using lumatra_swir::testsupport::writeFile;
using Kind = HttpError::Failure;

namespace {

// The headers File Browser sets on a download, which a caller reads: the
// front must hand each one on unchanged, repeated ones included
// (Content-Security-Policy comes twice).
const QList<QByteArray> downloadHeaders{
    "Content-Type",  "Content-Disposition", "Content-Length",         "Last-Modified",
    "Cache-Control", "Accept-Ranges",       "X-Content-Type-Options", "Content-Security-Policy",
};

HttpRequest request(const QByteArray &method, const QString &address, Headers headers = {})
{
    HttpRequest made;
    made.method = method;
    made.address = QUrl(address);
    made.headers = std::move(headers);
    return made;
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A header of a logged request, or "<none>".
QByteArray loggedHeader(const LoggedRequest &request, const QByteArray &name)
{
    return request.header(name).value_or("<none>");
}

QString sharePath(const TestServer &server, const QString &name)
{
    return "/api/public/dl/" + server.shareCode() + "/" + name;
}

// What one download showed: the head as the head handler saw it, and the
// body as the data handler got it.
struct Download
{
    HttpResponse head;
    int heads = 0;
    QByteArray received;
    HttpResponse answer;
};

Download download(HttpSession &session, const QString &address)
{
    Download seen;
    HttpRequest down = request("GET", address);
    down.handler.head = [&seen](const HttpResponse &head) {
        ++seen.heads;
        seen.head = head;
    };
    down.handler.data = [&seen](const char *data, qint64 size) {
        seen.received.append(data, size);
    };
    seen.answer = await(session.send(std::move(down)));
    return seen;
}

} // namespace

class TestHttp2 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void downloadMatchesHttp11_data();
    void downloadMatchesHttp11();
    void uploadArrivesWhole_data();
    void uploadArrivesWhole();
    void redirectsAsOverHttp11_data();
    void redirectsAsOverHttp11();
    void inactivityLimit_data();
    void inactivityLimit();

private:
    // One server and its front for the whole suite: each start costs about a
    // second, and init() clears what a test leaves behind.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<Http2Front> m_front;
};

void TestHttp2::initTestCase()
{
    // The Windows build's libcurl (under Wine too) has no HTTP/2, and there
    // nothing here could show anything.
    if (!(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2))
        QSKIP("libcurl was built without HTTP/2 (CURL_VERSION_HTTP2)");
    if (Http2Front::nghttpxPath().isEmpty())
        QSKIP("nghttpx not found: install the package nghttp2-proxy");
    lumatra_swir::testsupport::trustTestCertificateAuthority();
    m_server = std::make_unique<TestServer>();
    m_front = std::make_unique<Http2Front>(m_server->port());
}

void TestHttp2::init()
{
    m_server->clearOverrides();
    m_server->clearRequests();
}

void TestHttp2::cleanupTestCase()
{
    m_front.reset();
    m_server.reset();
}

void TestHttp2::downloadMatchesHttp11_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size"); // -1: no such file
    QTest::addColumn<int>("status");
    // Larger than curl's and nghttpx's buffers and h2's first flow-control
    // window, and not a multiple of a frame.
    QTest::newRow("binary, 3 MiB") << "a.bin" << qint64(3 * 1024 * 1024 + 5) << 200;
    // Content-Disposition carries the name percent-encoded, Content-Type
    // follows the extension.
    QTest::newRow("name with blanks and umlaut")
        << "Bericht März 2024.pdf" << qint64(4 * 1024 * 1024) << 200;
    QTest::newRow("empty") << "empty.txt" << qint64(0) << 200;
    // An error answer: its text body and the phrase a caller shows for it.
    QTest::newRow("missing") << "missing.bin" << qint64(-1) << 404;
}

void TestHttp2::downloadMatchesHttp11()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(int, status);
    const QByteArray content = size < 0 ? QByteArray() : patterned(size);
    if (size >= 0)
        QVERIFY(writeFile(m_server->root() + "/" + name, content));
    const QString path = sharePath(*m_server, name);

    HttpSession session;
    const Download h2 = download(session, m_front->baseUrl() + path);
    const Download h11 = download(session, m_server->baseUrl() + path);

    QCOMPARE(h2.answer.httpVersion, QByteArray("2"));
    QCOMPARE(h11.answer.httpVersion, QByteArray("1.1"));
    QCOMPARE(h2.head.httpVersion, QByteArray("2"));
    QCOMPARE(h2.heads, 1);
    QCOMPARE(h11.heads, 1);
    QVERIFY(h2.received == h11.received);
    if (size >= 0)
        QVERIFY(h2.received == content);
    QVERIFY(h2.answer.body.isEmpty());

    QCOMPARE(h2.head.statusCode, status);
    QCOMPARE(h11.head.statusCode, status);
    for (const QByteArray &header : downloadHeaders)
        QVERIFY2(h2.head.headerValues(header) == h11.head.headerValues(header),
                 (header + ": " + h2.head.headerValues(header).join(" | ") + " over h2, " +
                  h11.head.headerValues(header).join(" | ") + " over HTTP/1.1")
                     .constData());
    QCOMPARE(h2.head.header("Content-Length"), QByteArray::number(h11.received.size()));
    if (size >= 0)
        QVERIFY(h2.head.hasHeader("Content-Disposition"));

    // HTTP/2 has no reason phrase; callers then show the standard one, which
    // should be what the server sends over HTTP/1.1.
    QCOMPARE(h2.head.reasonPhrase, QByteArray());
    QVERIFY(!h11.head.reasonPhrase.isEmpty());
    QCOMPARE(standardReasonPhrase(h2.head.statusCode), QString::fromLatin1(h11.head.reasonPhrase));

    // Both went to the server: the front passed the request on as it came.
    const QList<LoggedRequest> logged = m_server->requests();
    QCOMPARE(logged.size(), 2);
    for (const LoggedRequest &seen : logged) {
        QCOMPARE(seen.method, QByteArray("GET"));
        QCOMPARE(seen.path, QUrl(m_server->baseUrl() + path).path(QUrl::FullyEncoded).toLatin1());
    }
}

void TestHttp2::uploadArrivesWhole_data()
{
    QTest::addColumn<bool>("throughFront");
    QTest::addColumn<qint64>("size");
    QTest::newRow("h2, 5 MiB") << true << qint64(5 * 1024 * 1024 + 3);
    QTest::newRow("HTTP/1.1, 5 MiB") << false << qint64(5 * 1024 * 1024 + 3);
    // POST always sends a body, an empty one too: over h2 that is a request
    // whose stream ends with its head.
    QTest::newRow("h2, empty") << true << qint64(0);
}

void TestHttp2::uploadArrivesWhole()
{
    QFETCH(bool, throughFront);
    QFETCH(qint64, size);
    ServerOverride created;
    created.pathPrefix = "/api/tus/";
    created.method = "POST";
    created.status = 201;
    m_server->addOverride(created);

    const QByteArray body = patterned(size);
    const QString base = throughFront ? m_front->baseUrl() : m_server->baseUrl();
    HttpSession session;
    HttpRequest up = request("POST", base + "/api/tus/up%20load.bin?override=false",
                             {{"X-Auth", "t.o.k"},
                              {"Tus-Resumable", "1.0.0"},
                              {"Content-Type", "application/offset+octet-stream"}});
    up.body = std::make_unique<ByteArrayBody>(body);
    Progress last;
    up.handler.progress = [&last](const Progress &progress) {
        last = progress;
    };
    const HttpResponse answer = await(session.send(std::move(up)));
    QCOMPARE(answer.httpVersion, throughFront ? QByteArray("2") : QByteArray("1.1"));
    QCOMPARE(answer.statusCode, 201);
    QCOMPARE(last.sent, size);
    QCOMPARE(last.toSend, size);

    const QList<LoggedRequest> logged = m_server->requests();
    QCOMPARE(logged.size(), 1);
    const LoggedRequest &seen = logged.at(0);
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.path, QByteArray("/api/tus/up%20load.bin"));
    QCOMPARE(seen.query, QByteArray("override=false"));
    QCOMPARE(seen.bodyLength, size);
    QCOMPARE(seen.bodySha256, sha256(body));
    // The body's length reached the server as such (not re-framed in chunks),
    // and the caller's headers with it, as over HTTP/1.1.
    QCOMPARE(loggedHeader(seen, "Content-Length"), QByteArray::number(size));
    QCOMPARE(loggedHeader(seen, "Transfer-Encoding"), QByteArray("<none>"));
    QCOMPARE(loggedHeader(seen, "X-Auth"), QByteArray("t.o.k"));
    QCOMPARE(loggedHeader(seen, "Tus-Resumable"), QByteArray("1.0.0"));
    QCOMPARE(loggedHeader(seen, "Content-Type"), QByteArray("application/offset+octet-stream"));
}

void TestHttp2::redirectsAsOverHttp11_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("rule");
    QTest::addColumn<int>("status");
    // "": relative, to where the next answer waits; else as given.
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("answered"); // the final status
    QTest::addColumn<bool>("refused"); // the answer carries a refusal
    const int same = int(RedirectRule::SameServer);
    for (const int status : {301, 302, 303, 307, 308})
        QTest::addRow("GET, %d", status)
            << QByteArray("GET") << same << status << "" << 200 << false;
    QTest::newRow("POST keeps its method and body on 307")
        << QByteArray("POST") << same << 307 << "" << 201 << false;
    QTest::newRow("POST on 303: the answer")
        << QByteArray("POST") << same << 303 << "" << 303 << false;
    QTest::newRow("GET to another server: refused")
        << QByteArray("GET") << same << 302 << "https://localhost:1/elsewhere" << 302 << true;
    QTest::newRow("rule none") << QByteArray("GET") << int(RedirectRule::None) << 302 << "" << 302
                               << false;
}

void TestHttp2::redirectsAsOverHttp11()
{
    QFETCH(QByteArray, method);
    QFETCH(int, rule);
    QFETCH(int, status);
    QFETCH(QString, location);
    QFETCH(int, answered);
    QFETCH(bool, refused);
    const bool post = method == "POST";
    const QByteArray body = patterned(200 * 1024);
    const QByteArray target = patterned(300 * 1024 + 1);
    QVERIFY(writeFile(m_server->root() + "/target.bin", target));
    const QString first =
        post ? QStringLiteral("/api/tus/first.bin") : sharePath(*m_server, "first.bin");
    const QString second =
        post ? QStringLiteral("/api/tus/second.bin") : sharePath(*m_server, "target.bin");

    for (const bool throughFront : {true, false}) {
        const QByteArray version = throughFront ? "2" : "1.1";
        const QString base = throughFront ? m_front->baseUrl() : m_server->baseUrl();
        m_server->clearOverrides();
        m_server->clearRequests();
        // A relative Location: through the front an absolute one would name
        // the server behind it, another server to the client.
        ServerOverride moved;
        moved.pathPrefix = first;
        moved.status = status;
        moved.headers = {
            {"Location", location.isEmpty() ? second.toLatin1() : location.toLatin1()}};
        m_server->addOverride(moved);
        if (post) {
            ServerOverride created;
            created.pathPrefix = second;
            created.status = 201;
            m_server->addOverride(created);
        }

        HttpSession session;
        HttpRequest sent = request(method, base + first);
        if (post)
            sent.body = std::make_unique<ByteArrayBody>(body);
        sent.redirects = RedirectRule(rule);
        int heads = 0;
        sent.handler.head = [&heads](const HttpResponse &) {
            ++heads;
        };
        const HttpResponse answer = await(session.send(std::move(sent)));
        QCOMPARE(answer.httpVersion, version);
        QCOMPARE(answer.statusCode, answered);
        // The handler sees the answer that counts, not the redirects on the
        // way.
        QCOMPARE(heads, 1);
        QCOMPARE(answer.redirectRefusal.has_value(), refused);

        const QList<LoggedRequest> logged = m_server->requests();
        if (answered == status) {
            QCOMPARE(answer.address, QUrl(base + first));
            QCOMPARE(answer.header("Location"),
                     location.isEmpty() ? second.toLatin1() : location.toLatin1());
            QCOMPARE(logged.size(), 1);
            continue;
        }
        QCOMPARE(answer.address, QUrl(base + second));
        QCOMPARE(logged.size(), 2);
        QCOMPARE(logged.at(1).method, method);
        QCOMPARE(logged.at(1).path, second.toLatin1());
        if (post) {
            // 307 sends the body again, whole.
            QCOMPARE(logged.at(1).bodyLength, qint64(body.size()));
            QCOMPARE(logged.at(1).bodySha256, sha256(body));
        } else {
            QVERIFY(answer.body == target);
        }
    }
}

void TestHttp2::inactivityLimit_data()
{
    QTest::addColumn<double>("trickleSeconds"); // between pieces of 1000 bytes; 0: one piece
    QTest::addColumn<double>("delaySeconds");   // before the answer
    QTest::addColumn<bool>("stalls");
    // Ten pieces over two seconds: slow but moving, never cut.
    QTest::newRow("trickle within the limit") << 0.2 << 0.0 << false;
    QTest::newRow("body stalls") << 5.0 << 0.0 << true;
    QTest::newRow("no answer") << 0.0 << 5.0 << true;
}

void TestHttp2::inactivityLimit()
{
    QFETCH(double, trickleSeconds);
    QFETCH(double, delaySeconds);
    QFETCH(bool, stalls);
    QVERIFY(writeFile(m_server->root() + "/slow.bin", QByteArray()));
    QVERIFY(writeFile(m_server->root() + "/after.bin", patterned(1000)));
    ServerOverride slow;
    slow.pathPrefix = sharePath(*m_server, "slow.bin");
    slow.body = QByteArray("start");
    slow.padTo = 10000;
    slow.delaySeconds = delaySeconds;
    if (trickleSeconds > 0) {
        slow.trickleSeconds = trickleSeconds;
        slow.trickleBytes = 1000;
    }
    m_server->addOverride(slow);

    HttpSession session;
    HttpRequest down = request("GET", m_front->baseUrl() + sharePath(*m_server, "slow.bin"));
    down.limits.inactivity = 500ms;
    if (!stalls)
        down.limits.inactivity = 1000ms;
    QByteArray received;
    QByteArray version;
    down.handler.head = [&version](const HttpResponse &head) {
        version = head.httpVersion;
    };
    down.handler.data = [&received](const char *data, qint64 size) {
        received.append(data, size);
    };
    const auto error = thrown<HttpError>([&] { await(session.send(std::move(down))); });
    if (!stalls) {
        QVERIFY2(!error, error ? error->what() : "");
        QCOMPARE(version, QByteArray("2"));
        QCOMPARE(received.size(), 10000);
    } else {
        QVERIFY(error);
        QCOMPARE(error->failure(), Kind::Stalled);
        QVERIFY2(error->message().startsWith("Nothing arrived or went out for 500 ms ("),
                 qPrintable(error->message()));
        QVERIFY(received.size() < 10000);
    }
    // The connection that carried the stream ended early serves the next
    // request of the session.
    const HttpResponse after =
        await(session.send(request("GET", m_front->baseUrl() + sharePath(*m_server, "after.bin"))));
    QCOMPARE(after.httpVersion, QByteArray("2"));
    QCOMPARE(after.statusCode, 200);
    QCOMPARE(after.body, patterned(1000));
}

QTEST_GUILESS_MAIN(TestHttp2)
#include "tst_http2.moc"
