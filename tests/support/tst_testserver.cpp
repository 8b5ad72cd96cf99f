// The test server must answer like File Browser does, or every suite built on
// it tests against a fiction. These cases pin the behaviour the clients rely on.
// The proxy* cases do the same for the test proxy: the proxy suites believe its
// log about what went through it.

#include "support/cannedserver.h"
#include "support/testfiles.h"
#include "support/testproxy.h"
#include "support/testserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using lumatra_swir::testsupport::CannedServer;
using lumatra_swir::testsupport::ProxiedRequest;
using lumatra_swir::testsupport::ServerOverride;
using lumatra_swir::testsupport::TestProxy;
using lumatra_swir::testsupport::TestServer;
using lumatra_swir::testsupport::withLength;
using lumatra_swir::testsupport::writeFile;

namespace {

// The outcome of one finished request. The error and the status are kept apart because both can be
// set: a 404 has its status and a Qt error, while a failed handshake has an error and status 0.
struct Answer
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;

    // Joins all values of a repeated header with a line break, so a comparison with a single value
    // also fails when the server sends the field twice. A missing header gives an empty array.
    QByteArray header(const QByteArray &name) const
    {
        QByteArrayList values;
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                values.append(value);
        }
        return values.join("\n");
    }
};

// Performs one request and blocks until it has finished. Each call has its own manager, so no
// connection or cookie carries over from one request to the next.
Answer fetch(const QString &url, const QByteArray &method = "GET",
             const QList<std::pair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = manager.sendCustomRequest(request, method);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // The reply belongs to the manager, which is destroyed on return, so all parts are copied into
    // the Answer first. The values follow the order of the members in Answer.
    Answer answer{reply->error(),
                  reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->rawHeaderPairs(), reply->readAll()};
    reply->deleteLater();
    return answer;
}

// The head of the next answer on a socket whose peer is another process, up
// to and with its blank line; what arrived of it when none completes in time.
// Read a byte at a time: what follows a CONNECT answer belongs to the tunnel.
QByteArray readHead(QTcpSocket &socket)
{
    QByteArray head;
    const QDeadlineTimer deadline(15000);
    while (!head.endsWith("\r\n\r\n")) {
        char byte = 0;
        // Bytes that are already buffered are taken first; the wait on the network happens only
        // when the buffer is empty. A closed connection or a passed deadline ends the loop with
        // whatever has come so far.
        if (socket.getChar(&byte))
            head += byte;
        else if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
    }
    return head;
}

// "HTTP/1.1 407 Proxy Authentication Required" gives 407. An empty head gives 0, because value(1)
// falls back to an empty array, so the comparison in the test fails without an index error.
int statusOf(const QByteArray &head)
{
    return head.split(' ').value(1).toInt();
}

} // namespace

// Each private slot is a test case, and a slot ending in _data supplies the rows for the one it is
// named after. The cases start their own servers, so no override or log entry leaks between them;
// the trust settings are what they share.
class TestTestServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other cases. Without it, fetch() would reject the
    // certificate of the normal test server.
    void initTestCase() { lumatra_swir::testsupport::trustTestCertificateAuthority(); }

    void listsTheShareLikeFileBrowser()
    {
        TestServer server;
        const QDir root(server.root());
        // The names are picked so that a plain byte order would fail: it puts "A10" before "a9"
        // and "123.zip" before "45.zip". Natural order compares the numbers, 9 before 10 and 45
        // before 123.
        QVERIFY(root.mkdir(QStringLiteral("b-folder")));
        QVERIFY(root.mkdir(QStringLiteral("A10")));
        QVERIFY(root.mkdir(QStringLiteral("a9")));
        QVERIFY(writeFile(root.filePath(QStringLiteral("123.zip")), "x"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("45.zip")), "yy"));

        const Answer answer =
            fetch(server.baseUrl() + QStringLiteral("/api/public/share/") + server.shareCode());
        QCOMPARE(answer.error, QNetworkReply::NoError);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(answer.header("Cache-Control"), QByteArray("no-cache, no-store, must-revalidate"));
        const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
        // Only the names are collected, so this comparison pins the order and the completeness of
        // the list at once.
        QStringList names;
        for (const QJsonValue &item : body.value(QStringLiteral("items")).toArray())
            names.append(item.toObject().value(QStringLiteral("name")).toString());
        // Folders first; natural, case-insensitive order inside each group.
        QCOMPARE(names, QStringList({QStringLiteral("a9"), QStringLiteral("A10"),
                                     QStringLiteral("b-folder"), QStringLiteral("45.zip"),
                                     QStringLiteral("123.zip")}));
        // Three folders take the positions 0 to 2 and 45.zip takes 3, so position 4 is 123.zip,
        // whose one byte "x" gives the size 1.
        const QJsonObject file = body.value(QStringLiteral("items")).toArray().at(4).toObject();
        QCOMPARE(file.value(QStringLiteral("path")).toString(), QStringLiteral("/123.zip"));
        QCOMPARE(file.value(QStringLiteral("size")).toInteger(), 1);
        QCOMPARE(file.value(QStringLiteral("isDir")).toBool(), false);
        QCOMPARE(body.value(QStringLiteral("numDirs")).toInt(), 3);
        QCOMPARE(body.value(QStringLiteral("path")).toString(), QStringLiteral("/"));
    }

    // An empty body in a row means that the body is not compared, except for status 405, where it
    // must really be empty. The paths spell out Tst_0001, the default share code of
    // TestServer::Options, so they must change together with it.
    void answersErrorsAndDownloads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("unknown share")
            << QStringLiteral("/api/public/share/Nope0000") << QByteArray("GET") << 404
            << QByteArray("text/plain; charset=utf-8") << QByteArray("404 Not Found\n");
        // The test creates only 123.zip, so this share exists but the file in it does not.
        QTest::newRow("missing file")
            << QStringLiteral("/api/public/dl/Tst_0001/9.zip") << QByteArray("GET") << 404
            << QByteArray("text/plain; charset=utf-8") << QByteArray("404 Not Found\n");
        QTest::newRow("download") << QStringLiteral("/api/public/dl/Tst_0001/123.zip")
                                  << QByteArray("GET") << 200
                                  << QByteArray("application/octet-stream")
                                  << QByteArray("archive");
        QTest::newRow("HEAD is not routed")
            << QStringLiteral("/api/public/dl/Tst_0001/123.zip") << QByteArray("HEAD") << 405
            << QByteArray() << QByteArray();
        // Pins only the status and the type; the text of the page is left open by the empty body.
        QTest::newRow("unknown path: the web app")
            << QStringLiteral("/files/") << QByteArray("GET") << 200
            << QByteArray("text/html; charset=utf-8") << QByteArray();
    }

    void answersErrorsAndDownloads()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);

        // Runs once per row, so every row gets a new server with an empty folder of its own.
        TestServer server;
        QVERIFY(writeFile(QDir(server.root()).filePath(QStringLiteral("123.zip")), "archive"));
        const Answer answer = fetch(server.baseUrl() + path, method);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("Content-Type"), contentType);
        // For the web app row, body is empty and the status is 200, so the comparison is skipped
        // there.
        if (!body.isEmpty() || status == 405)
            QCOMPARE(answer.body, body);
        // The status check leaves out the missing file, whose path has the same start but which is
        // answered with 404 and no attachment name.
        if (path.startsWith(QStringLiteral("/api/public/dl")) && status == 200)
            QCOMPARE(answer.header("Content-Disposition"),
                     QByteArray("attachment; filename*=utf-8''123.zip"));
    }

    void overridesAndRequestLog()
    {
        TestServer server;
        const QString list = QStringLiteral("/api/public/share/") + server.shareCode();

        // The override has a status but no body, so the server writes its own text for 502, while
        // contentType replaces the type that would go with it. times stays at its default of 1.
        ServerOverride html;
        html.pathPrefix = QStringLiteral("/api/public/share");
        html.contentType = "text/html";
        html.status = 502;
        server.addOverride(html);
        // The two extra headers are there for the log checks further down, which look at their
        // spelling and their order.
        Answer answer = fetch(server.baseUrl() + list, "GET",
                              {{"Content-Type", "application/json"}, {"serialno", "17"}});
        QCOMPARE(answer.status, 502);
        QCOMPARE(answer.header("Content-Type"), QByteArray("text/html"));
        QCOMPARE(answer.body, QByteArray("502 Bad Gateway\n"));
        // Used up: the next request gets the normal answer.
        QCOMPARE(fetch(server.baseUrl() + list).status, 200);

        // The answer promises 1000 bytes and the connection closes after 10, so the client has to
        // report an error instead of accepting a short body. The default prefix "/" matches the
        // list path as well.
        ServerOverride cut;
        cut.body = QByteArray(1000, 'z');
        cut.closeAfterBytes = 10;
        server.addOverride(cut);
        answer = fetch(server.baseUrl() + list);
        // Any error will do; which code Qt picks for a cut connection is not pinned.
        QCOMPARE_NE(answer.error, QNetworkReply::NoError);

        // The three entries are the overridden, the normal and the cut request. The control
        // requests that added the overrides must not show up among them.
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).method, QByteArray("GET"));
        QCOMPARE(requests.at(0).path, list.toLatin1());
        // Asked for in another case than it was sent, to check that the lookup ignores case.
        QCOMPARE(requests.at(0).header("SERIALNO"), std::optional<QByteArray>("17"));
        const QByteArrayList names = requests.at(0).headerNames();
        // This has to hold before the next line means anything: for a missing name indexOf()
        // returns -1, which would count as being before every other header. The search is
        // case-sensitive, so it also pins the original spelling.
        QVERIFY(names.indexOf("Content-Type") >= 0);
        QVERIFY(names.indexOf("Content-Type") < names.indexOf("serialno"));
        server.clearRequests();
        QVERIFY(server.requests().isEmpty());
    }

    // Serves the self-signed certificate, which the authority trusted in initTestCase() has not
    // signed.
    void untrustedCertificateFailsTheHandshake()
    {
        TestServer::Options options;
        options.untrusted = true;
        TestServer server(options);
        const Answer answer =
            fetch(server.baseUrl() + QStringLiteral("/api/public/share/") + server.shareCode());
        // The client gives up during the handshake, before it sends any HTTP, which is why the log
        // is expected to be empty below.
        QCOMPARE(answer.error, QNetworkReply::SslHandshakeFailedError);
        // The control channel still works: the harness trusts that certificate itself.
        QCOMPARE(server.requests().size(), 0);
    }

    // Opens a tunnel by hand over a socket, so that the exact bytes of the proxy's answer and the
    // transfer behind it can be checked without an HTTP client in between.
    void proxyRelaysConnect()
    {
        TestServer server;
        ServerOverride large;
        large.pathPrefix = QStringLiteral("/large");
        // An empty body that is set, not left out: the padding then makes up the whole answer of
        // 64 * 1024 * 1024 = 67108864 bytes.
        large.body = QByteArray();
        large.padTo = 64 * 1024 * 1024;
        server.addOverride(large);
        TestProxy proxy;

        // The same host and port go into the request line and the Host field, and are expected
        // again as the target in the proxy's log.
        const QByteArray authority = "127.0.0.1:" + QByteArray::number(server.port());
        QSslSocket socket;
        // connectToHost() on a QSslSocket opens a plain connection. Encryption starts only with
        // startClientEncryption(), after the proxy has answered the CONNECT.
        socket.connectToHost(QHostAddress::LocalHost, proxy.port());
        QVERIFY(socket.waitForConnected(15000));
        socket.write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        QCOMPARE(readHead(socket), QByteArray("HTTP/1.1 200 Connection established\r\n\r\n"));

        // A whole TLS session with the server inside the tunnel, and a body
        // far larger than any buffer on the way: the proxy only moves bytes.
        socket.setPeerVerifyName(QStringLiteral("127.0.0.1"));
        // The socket stays connected to the proxy, but the handshake is with the server at the
        // other end, so it is the server's certificate that gets verified.
        socket.startClientEncryption();
        QVERIFY2(socket.waitForEncrypted(15000), qPrintable(socket.errorString()));
        // Connection: close makes the server end the connection after the body, and that is what
        // ends the reading loop below.
        socket.write("GET /large HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n");
        const QByteArray head = readHead(socket);
        QCOMPARE(statusOf(head), 200);
        // Counted as it comes, never held (QSslSocket::skip() answers -1 once
        // the connection is gone, so read instead).
        qint64 received = socket.readAll().size();
        // Returns false once the connection has closed, or when nothing arrives for 15 seconds; in
        // the second case the total below falls short and the test fails.
        while (socket.waitForReadyRead(15000))
            received += socket.readAll().size();
        // Takes what came in together with the close and was not announced by another successful
        // wait.
        received += socket.readAll().size();
        QCOMPARE(received, *large.padTo);
        QCOMPARE(server.requests().size(), 1);

        const QList<ProxiedRequest> requests = proxy.requests();
        // One entry for the whole tunnel: the GET inside it is encrypted, so the proxy can log
        // only the CONNECT.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).method, QByteArray("CONNECT"));
        QCOMPARE(requests.at(0).target, QString::fromLatin1(authority));
        QCOMPARE(requests.at(0).status, 200);
        proxy.clearRequests();
        QVERIFY(proxy.requests().isEmpty());
    }

    // Each row sets how the proxy is started and what the client presents, then the status
    // expected. An empty authorization means that the client sends no such field.
    void proxyAnswersConnect_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("requireAuth");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");

        const QByteArray right = "Basic " + QByteArray("alice:s3 cret").toBase64();
        QTest::newRow("refused") << true << QString() << QByteArray() << 403;
        // Right credentials do not help when the proxy refuses everything: 403 wins over the check
        // of the password.
        QTest::newRow("refused with credentials")
            << true << QStringLiteral("alice:s3 cret") << right << 403;
        QTest::newRow("no credentials")
            << false << QStringLiteral("alice:s3 cret") << QByteArray() << 407;
        // Differs from the right credentials only by the missing blank, so the proxy has to
        // compare the whole password.
        QTest::newRow("wrong password") << false << QStringLiteral("alice:s3 cret")
                                        << "Basic " + QByteArray("alice:s3cret").toBase64() << 407;
        // Carries the right encoded credentials under another scheme, so the scheme must be
        // checked as well.
        QTest::newRow("not Basic") << false << QStringLiteral("alice:s3 cret")
                                   << "Bearer " + QByteArray("alice:s3 cret").toBase64() << 407;
        QTest::newRow("right credentials")
            << false << QStringLiteral("alice:s3 cret") << right << 200;
    }

    void proxyAnswersConnect()
    {
        QFETCH(bool, refuse);
        QFETCH(QString, requireAuth);
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);

        // The tunnel's far end only has to accept the connection.
        QTcpServer target;
        // Without a port argument the system picks a free one. It also completes connections to a
        // listening socket by itself, so the test needs neither to accept them nor to run an event
        // loop.
        QVERIFY(target.listen(QHostAddress::LocalHost));
        TestProxy proxy({refuse, requireAuth});
        const QByteArray authority = "127.0.0.1:" + QByteArray::number(target.serverPort());

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, proxy.port());
        QVERIFY(socket.waitForConnected(15000));
        QByteArray request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        // The field is left out entirely when the row has none, instead of being sent with an
        // empty value.
        if (!authorization.isEmpty())
            request += "Proxy-Authorization: " + authorization + "\r\n";
        // The added line end makes the blank line that closes the request head; until then the
        // proxy would wait for more fields.
        socket.write(request + "\r\n");
        const QByteArray head = readHead(socket);
        QCOMPARE(statusOf(head), status);
        // Compares two truth values: the challenge must be there with 407 and must be absent with
        // 200 and 403.
        QCOMPARE(head.contains("\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"), status == 407);
        // waitForDisconnected() returns false when the socket has already been closed, so the
        // state is checked as a second way to pass. With 200 the tunnel stays open and there is no
        // close to wait for.
        if (status != 200) {
            // Turned away: the connection ends, no tunnel behind the answer.
            QVERIFY(socket.waitForDisconnected(15000) ||
                    socket.state() == QAbstractSocket::UnconnectedState);
        }

        // The log is fetched over a separate connection, so an open tunnel does not get in the
        // way. Rejected requests are expected in it too, with the status the client saw.
        const QList<ProxiedRequest> requests = proxy.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).method, QByteArray("CONNECT"));
        QCOMPARE(requests.at(0).target, QString::fromLatin1(authority));
        QCOMPARE(requests.at(0).status, status);
    }

    // Sends a plain HTTP request in absolute form through the proxy and checks all three views of
    // it: the answer at the client, the request at the origin and the entry in the log.
    void proxyForwardsPlainHttp()
    {
        // Requires credentials so that the request has to carry Proxy-Authorization, which must
        // not reach the origin.
        TestProxy proxy({false, QStringLiteral("alice:s3cret")});
        CannedServer origin;
        origin.answers.append({withLength("HTTP/1.1 201 Created", "stored"), true});
        // The encoded blank "%20" shows whether the proxy passes the query on unchanged or decodes
        // it on the way.
        const QByteArray target = origin.url().toLatin1() + "/upload?name=a%20b";

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, proxy.port());
        socket.write(
            "POST " + target + " HTTP/1.1\r\nHost: " + origin.url().mid(7).toLatin1() +
            "\r\nProxy-Authorization: Basic " + QByteArray("alice:s3cret").toBase64() +
            "\r\nConnection: keep-alive\r\nX-Serial: 17\r\nContent-Length: 5\r\n\r\nhello");
        // The origin answers from this thread's event loop; the proxy closes
        // once it has.
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                                15000));
        // Data received before the close stays readable on the disconnected socket.
        const QByteArray answer = socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 201 Created\r\n"), answer.constData());
        // The client asked for keep-alive, but the answer has to announce that the connection
        // ends.
        QVERIFY2(answer.contains("\r\nConnection: close\r\n"), answer.constData());
        QVERIFY2(answer.endsWith("\r\n\r\nstored"), answer.constData());

        // Origin-form to the origin, the client's fields and body as they
        // were, those meant for the proxy gone.
        QCOMPARE(origin.requests.size(), 1);
        // The request as the origin received it. The absolute URL must have shrunk to
        // "/upload?name=a%20b", with the encoding untouched.
        const QByteArray forwarded = origin.requests.at(0);
        QVERIFY2(forwarded.startsWith("POST /upload?name=a%20b HTTP/1.1\r\n"),
                 forwarded.constData());
        QVERIFY2(forwarded.contains("\r\nX-Serial: 17\r\n"), forwarded.constData());
        QVERIFY2(forwarded.contains("\r\nConnection: close\r\n"), forwarded.constData());
        // Lowered first, so the field would be found however the proxy spelled its name.
        QVERIFY2(!forwarded.toLower().contains("proxy-authorization"), forwarded.constData());
        // The client's own Connection value must be replaced, not sent along next to "close".
        QVERIFY2(!forwarded.contains("keep-alive"), forwarded.constData());
        QVERIFY2(forwarded.endsWith("\r\n\r\nhello"), forwarded.constData());

        const QList<ProxiedRequest> requests = proxy.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).method, QByteArray("POST"));
        // The log holds the absolute URL as the client sent it, not the short form passed on to
        // the origin, and the status 201 is the origin's own.
        QCOMPARE(requests.at(0).target, QString::fromLatin1(target));
        QCOMPARE(requests.at(0).status, 201);
    }
};

// Creates a QCoreApplication without any GUI, which gives the sockets and network replies their
// event loop and lets the tests run without a display.
QTEST_GUILESS_MAIN(TestTestServer)
#include "tst_testserver.moc"
