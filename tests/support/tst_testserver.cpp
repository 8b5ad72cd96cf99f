// The test server must answer like File Browser does, or every suite built on
// it tests against a fiction. These cases pin the behaviour the clients rely on.

#include "support/testfiles.h"
#include "support/testserver.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using lumatra_swir::testsupport::ServerOverride;
using lumatra_swir::testsupport::TestServer;
using lumatra_swir::testsupport::writeFile;

namespace {

struct Answer
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;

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
    Answer answer{reply->error(),
                  reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->rawHeaderPairs(), reply->readAll()};
    reply->deleteLater();
    return answer;
}

} // namespace

class TestTestServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { lumatra_swir::testsupport::trustTestCertificateAuthority(); }

    void listsTheShareLikeFileBrowser()
    {
        TestServer server;
        const QDir root(server.root());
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
        QStringList names;
        for (const QJsonValue &item : body.value(QStringLiteral("items")).toArray())
            names.append(item.toObject().value(QStringLiteral("name")).toString());
        // Folders first; natural, case-insensitive order inside each group.
        QCOMPARE(names, QStringList({QStringLiteral("a9"), QStringLiteral("A10"),
                                     QStringLiteral("b-folder"), QStringLiteral("45.zip"),
                                     QStringLiteral("123.zip")}));
        const QJsonObject file = body.value(QStringLiteral("items")).toArray().at(4).toObject();
        QCOMPARE(file.value(QStringLiteral("path")).toString(), QStringLiteral("/123.zip"));
        QCOMPARE(file.value(QStringLiteral("size")).toInteger(), 1);
        QCOMPARE(file.value(QStringLiteral("isDir")).toBool(), false);
        QCOMPARE(body.value(QStringLiteral("numDirs")).toInt(), 3);
        QCOMPARE(body.value(QStringLiteral("path")).toString(), QStringLiteral("/"));
    }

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

        TestServer server;
        QVERIFY(writeFile(QDir(server.root()).filePath(QStringLiteral("123.zip")), "archive"));
        const Answer answer = fetch(server.baseUrl() + path, method);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("Content-Type"), contentType);
        if (!body.isEmpty() || status == 405)
            QCOMPARE(answer.body, body);
        if (path.startsWith(QStringLiteral("/api/public/dl")) && status == 200)
            QCOMPARE(answer.header("Content-Disposition"),
                     QByteArray("attachment; filename*=utf-8''123.zip"));
    }

    void overridesAndRequestLog()
    {
        TestServer server;
        const QString list = QStringLiteral("/api/public/share/") + server.shareCode();

        ServerOverride html;
        html.pathPrefix = QStringLiteral("/api/public/share");
        html.contentType = "text/html";
        html.status = 502;
        server.addOverride(html);
        Answer answer = fetch(server.baseUrl() + list, "GET",
                              {{"Content-Type", "application/json"}, {"serialno", "17"}});
        QCOMPARE(answer.status, 502);
        QCOMPARE(answer.header("Content-Type"), QByteArray("text/html"));
        QCOMPARE(answer.body, QByteArray("502 Bad Gateway\n"));
        // Used up: the next request gets the normal answer.
        QCOMPARE(fetch(server.baseUrl() + list).status, 200);

        ServerOverride cut;
        cut.body = QByteArray(1000, 'z');
        cut.closeAfterBytes = 10;
        server.addOverride(cut);
        answer = fetch(server.baseUrl() + list);
        QCOMPARE_NE(answer.error, QNetworkReply::NoError);

        const auto requests = server.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).method, QByteArray("GET"));
        QCOMPARE(requests.at(0).path, list.toLatin1());
        QCOMPARE(requests.at(0).header("SERIALNO"), std::optional<QByteArray>("17"));
        const QByteArrayList names = requests.at(0).headerNames();
        QVERIFY(names.indexOf("Content-Type") >= 0);
        QVERIFY(names.indexOf("Content-Type") < names.indexOf("serialno"));
        server.clearRequests();
        QVERIFY(server.requests().isEmpty());
    }

    void untrustedCertificateFailsTheHandshake()
    {
        TestServer::Options options;
        options.untrusted = true;
        TestServer server(options);
        const Answer answer =
            fetch(server.baseUrl() + QStringLiteral("/api/public/share/") + server.shareCode());
        QCOMPARE(answer.error, QNetworkReply::SslHandshakeFailedError);
        // The control channel still works: the harness trusts that certificate itself.
        QCOMPARE(server.requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTestServer)
#include "tst_testserver.moc"
