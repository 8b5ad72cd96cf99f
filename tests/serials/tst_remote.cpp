// The share client against a File Browser-compatible HTTPS server on
// loopback: listing, download and install, their failure tables and log
// lines, the header set, the configuration and two downloads at once.

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/remote.h"
#include "lumatra_swir/serials/serverconfig.h"
#include "support/cannedserver.h"
#include "support/logcapture.h"
#include "support/testfiles.h"
#include "support/testserver.h"
#include "zipfixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <stdexcept>

using lumatra_swir::core::DownloadResults;
using lumatra_swir::serials::ArchiveError;
using lumatra_swir::serials::ConnectionError;
using lumatra_swir::serials::Remote;
using lumatra_swir::testsupport::CannedServer;
using lumatra_swir::testsupport::clearFolder;
using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::LogCapture;
using lumatra_swir::testsupport::LoggedRequest;
using lumatra_swir::testsupport::ServerOverride;
using lumatra_swir::testsupport::TestServer;
using lumatra_swir::testsupport::tree;
using lumatra_swir::testsupport::withLength;
using lumatra_swir::testsupport::writeFile;
namespace level = spdlog::level;

using Serials = QList<quint64>;
Q_DECLARE_METATYPE(ServerOverride)

namespace {

const QStringList deflateNames{QStringLiteral("first.txt"), QStringLiteral("sub/second.txt")};

void useServer(const QString &baseUrl, const QString &shareCode)
{
    qputenv("LUMATRA_SERVER_URL", baseUrl.toUtf8());
    qputenv("LUMATRA_SHARE_CODE", shareCode.toUtf8());
}

} // namespace

class TestRemote : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_out;
    QString m_programData;

    QString out() const { return m_out->path(); }
    QString listPath() const
    {
        return QStringLiteral("/api/public/share/") + m_server->shareCode();
    }
    QString downloadPath(const QString &name) const
    {
        return QStringLiteral("/api/public/dl/") + m_server->shareCode() + QLatin1Char('/') + name;
    }

    // Share entries: a name ending in "/" is a folder, anything else a copy
    // of the named fixture (deflate.zip when none is given with "=").
    void fillShare(const QStringList &entries)
    {
        for (const QString &entry : entries) {
            const QString path = m_server->root() + QLatin1Char('/') + entry.section('=', 0, 0);
            if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir().mkpath(path));
                continue;
            }
            const QString source = entry.contains('=') ? entry.section('=', 1) : "deflate.zip";
            QVERIFY(QFile::copy(fixture(source), path));
        }
    }

private slots:
    void initTestCase()
    {
        lumatra_swir::testsupport::trustTestCertificateAuthority();
        m_programData = qEnvironmentVariable("ProgramData");
        m_server = std::make_unique<TestServer>();
    }

    void init()
    {
        m_server->clearOverrides();
        m_server->clearRequests();
        QVERIFY(clearFolder(m_server->root()));
        m_out = std::make_unique<QTemporaryDir>();
        QVERIFY(m_out->isValid());
        useServer(m_server->baseUrl(), m_server->shareCode());
    }

    // --- construction and configuration -------------------------------------

    void constructionSetsFieldsAndCreatesTheFolder()
    {
        const QString folder = out() + QStringLiteral("/a/b/correction_data");
        const Remote remote(folder);
        QCOMPARE(remote.list_url, m_server->baseUrl() + listPath());
        QCOMPARE(remote.download_base_url,
                 m_server->baseUrl() + QStringLiteral("/api/public/dl/") + m_server->shareCode());
        const QList<std::pair<QByteArray, QByteArray>> headers{
            {"Content-Type", "application/json"}};
        QCOMPARE(remote.headers, headers);
        QCOMPARE(remote.outdir, folder);
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(m_server->requests().isEmpty());

        Remote moved(out());
        moved.setOutputDirectory(out() + QStringLiteral("/elsewhere"));
        QCOMPARE(moved.outdir, out() + QStringLiteral("/elsewhere"));
        QVERIFY(!QFileInfo::exists(moved.outdir));
    }

    void constructionReportsAFolderItCannotCreate()
    {
        QVERIFY(writeFile(out() + QStringLiteral("/plainfile"), "x"));
        // Something exists there already: nothing to create, no error.
        QCOMPARE(Remote(out() + QStringLiteral("/plainfile")).outdir,
                 out() + QStringLiteral("/plainfile"));

        const QString folder = out() + QStringLiteral("/plainfile/sub");
        try {
            Remote remote(folder);
            QFAIL("no error");
        } catch (const lumatra_swir::serials::Error &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(folder), error.what());
        }
    }

    void defaultFolderIsFixedAtLoad()
    {
        if (m_programData.isEmpty())
            QSKIP("run through ctest, which sets ProgramData");
        const QString expected = lumatra_swir::core::correctionDataDirectory(m_programData);
        QCOMPARE(lumatra_swir::serials::defaultOutputDirectory(), expected);
        qputenv("ProgramData", "/somewhere/else");
        QCOMPARE(lumatra_swir::serials::defaultOutputDirectory(), expected);
        qputenv("ProgramData", m_programData.toUtf8());
    }

    void serverConfiguration_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("refused"); // the value named in the error, or empty

        QTest::newRow("build defaults") << ""
                                        << ""
                                        << "";
        QTest::newRow("host and port") << "https://127.0.0.1:8443"
                                       << "Abc_1234"
                                       << "";
        QTest::newRow("DNS name") << "https://files.example.com"
                                  << "abcdefgh"
                                  << "";
        QTest::newRow("IPv6") << "https://[::1]:443"
                              << "A_______"
                              << "";
        QTest::newRow("http") << "http://files.example.com"
                              << "Abc_1234"
                              << "http://files.example.com";
        QTest::newRow("trailing slash") << "https://x.example/"
                                        << "Abc_1234"
                                        << "https://x.example/";
        QTest::newRow("path") << "https://x.example/share"
                              << "Abc_1234"
                              << "https://x.example/share";
        QTest::newRow("port 0") << "https://x.example:0"
                                << "Abc_1234"
                                << "https://x.example:0";
        QTest::newRow("user info") << "https://me@x.example"
                                   << "Abc_1234"
                                   << "https://me@x.example";
        QTest::newRow("query") << "https://x.example?a=b"
                               << "Abc_1234"
                               << "https://x.example?a=b";
        QTest::newRow("one-letter host") << "https://x"
                                         << "Abc_1234"
                                         << "";
        QTest::newRow("port too large") << "https://x.example:65536"
                                        << "Abc_1234"
                                        << "https://x.example:65536";
        QTest::newRow("empty port") << "https://x.example:"
                                    << "Abc_1234"
                                    << "https://x.example:";
        QTest::newRow("host starts with a dash") << "https://-x.example"
                                                 << "Abc_1234"
                                                 << "https://-x.example";
        QTest::newRow("unclosed IPv6") << "https://[::1"
                                       << "Abc_1234"
                                       << "https://[::1";
        QTest::newRow("code too short") << "https://x.example"
                                        << "Abc_123"
                                        << "Abc_123";
        QTest::newRow("code with dash") << "https://x.example"
                                        << "Abc-1234"
                                        << "Abc-1234";
        QTest::newRow("code with path") << "https://x.example"
                                        << "../admin"
                                        << "../admin";
    }

    void serverConfiguration()
    {
        QFETCH(QString, url);
        QFETCH(QString, code);
        QFETCH(QString, refused);
        useServer(url, code);
        try {
            const auto config = lumatra_swir::serials::serverConfig();
            QVERIFY2(refused.isEmpty(), "accepted");
            QCOMPARE(config.baseUrl,
                     url.isEmpty() ? QStringLiteral(LUMATRA_SERVER_URL_FOR_TESTS) : url);
            const Remote remote(out());
            QVERIFY(remote.list_url.startsWith(config.baseUrl + QStringLiteral("/api/")));
        } catch (const std::invalid_argument &error) {
            QVERIFY2(!refused.isEmpty(), error.what());
            QVERIFY2(QString::fromUtf8(error.what()).contains(QLatin1Char('"') + refused + '"'),
                     error.what());
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Remote{out()});
        }
    }

    // --- listing -------------------------------------------------------------

    void listing_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<Serials>("serials");

        QTest::newRow("123.zip") << QStringList{"123.zip"} << Serials{123};
        QTest::newRow("00123.zip") << QStringList{"00123.zip"} << Serials{123};
        QTest::newRow("no extension") << QStringList{"123"} << Serials{123};
        QTest::newRow("duplicates kept, share order")
            << QStringList{"123.zip", "45.zip", "00123.zip"} << Serials{45, 123, 123};
        QTest::newRow("numeric folder") << QStringList{"123.zip", "456/"} << Serials{456, 123};
        QTest::newRow("empty share") << QStringList{} << Serials{};
    }

    void listing()
    {
        QFETCH(QStringList, entries);
        QFETCH(Serials, serials);
        fillShare(entries);
        const LogCapture log;

        Remote remote(out());
        QCOMPARE(remote.availableSerials(), serials);

        const QStringList debug = log.messages(level::debug);
        QCOMPARE(debug.value(0), QStringLiteral("Try Request to ") + remote.list_url);
        QCOMPARE(debug.value(1), QStringLiteral("Response Code: 200"));
        QVERIFY2(serials.isEmpty() ? debug.value(2) == QLatin1String("[]")
                                   : debug.value(2).startsWith(QLatin1String("[{")) &&
                                         debug.value(2).contains(QLatin1String("'name': '")),
                 qPrintable(debug.value(2)));
        QVERIFY(log.messages(level::err).isEmpty());

        const QList<LoggedRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).method, QByteArray("GET"));
        QCOMPARE(requests.at(0).path, listPath().toLatin1());
        QCOMPARE(requests.at(0).header("Content-Type"),
                 std::optional<QByteArray>("application/json"));
    }

    void listingFailures_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<ServerOverride>("answer");
        QTest::addColumn<bool>("passedOn");
        QTest::addColumn<QString>("error"); // a part of the ERROR line
        QTest::addColumn<QString>("info");  // the INFO line, when one is expected

        const auto json = [](const QByteArray &body, int status = 200) {
            ServerOverride answer;
            answer.status = status;
            answer.body = body;
            answer.contentType = "application/json; charset=utf-8";
            return answer;
        };
        ServerOverride html;
        html.contentType = "text/html; charset=utf-8";
        ServerOverride notFound;
        notFound.status = 404;
        ServerOverride dropped;
        dropped.drop = true;
        dropped.times = 0;

        QTest::newRow("non-numeric entry")
            << QStringList{"123.zip", "readme.txt"} << ServerOverride{} << true << "'readme.txt'"
            << "";
        QTest::newRow("non-numeric folder")
            << QStringList{"docs/"} << ServerOverride{} << true << "'docs'"
            << "";
        QTest::newRow("text/html") << QStringList{"123.zip"} << html << false << "text/html"
                                   << "";
        ServerOverride notQuiteJson = json(R"({"items": [{"name": "7.zip"}]})");
        notQuiteJson.contentType = "application/jsonx";
        QTest::newRow("application/jsonx")
            << QStringList{} << notQuiteJson << false << "application/jsonx"
            << "";
        QTest::newRow("404 text/plain") << QStringList{} << notFound << false << "text/plain"
                                        << "";
        QTest::newRow("connection dropped") << QStringList{} << dropped << false << ""
                                            << "";
        QTest::newRow("items an object")
            << QStringList{} << json(R"({"items": {"name": "123.zip"}})") << false
            << "Connection issues. Please try again..."
            << "{'name': '123.zip'}";
        QTest::newRow("items null") << QStringList{} << json(R"({"items": null})") << false
                                    << "Connection issues. Please try again..."
                                    << "None";
        QTest::newRow("invalid JSON")
            << QStringList{} << json("{\"items\": [") << true << "not valid JSON"
            << "";
        QTest::newRow("no items") << QStringList{} << json(R"({"name": "share"})") << true
                                  << "has no \"items\""
                                  << "";
        QTest::newRow("body is an array")
            << QStringList{} << json(R"([{"name": "1.zip"}])") << true << "has no \"items\""
            << "";
        QTest::newRow("element without name")
            << QStringList{} << json(R"({"items": [{"size": 3}]})") << true << "{'size': 3}"
            << "";
        QTest::newRow("name not a text")
            << QStringList{} << json(R"({"items": [{"name": 123}]})") << true << "{'name': 123}"
            << "";
        QTest::newRow("negative number")
            << QStringList{} << json(R"({"items": [{"name": "-5.zip"}]})") << true << "'-5'"
            << "";
    }

    void listingFailures()
    {
        QFETCH(QStringList, entries);
        QFETCH(ServerOverride, answer);
        QFETCH(bool, passedOn);
        QFETCH(QString, error);
        QFETCH(QString, info);
        fillShare(entries);
        answer.pathPrefix = listPath();
        m_server->addOverride(answer);
        const LogCapture log;

        Remote remote(out());
        if (passedOn) {
            QVERIFY_THROWS_EXCEPTION(ConnectionError, remote.availableSerials());
        } else {
            QCOMPARE(remote.availableSerials(), Serials{});
        }
        const QStringList errors = log.messages(level::err);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.at(0).contains(error), qPrintable(errors.at(0)));
        QCOMPARE(log.messages(level::info), info.isEmpty() ? QStringList{} : QStringList{info});
    }

    void jsonContentTypes_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("capitals and parameters") << QByteArray("Application/JSON; charset=utf-8");
        QTest::newRow("structured suffix") << QByteArray("application/vnd.api+json");
    }
    void jsonContentTypes()
    {
        QFETCH(QByteArray, contentType);
        ServerOverride answer;
        answer.pathPrefix = listPath();
        answer.body = R"({"items": [{"name": "7.zip"}]})";
        answer.contentType = contentType;
        m_server->addOverride(answer);
        QCOMPARE(Remote(out()).availableSerials(), Serials{7});
    }

    void listingStatusIsNotEvaluated()
    {
        ServerOverride answer;
        answer.pathPrefix = listPath();
        answer.status = 500;
        answer.body = R"({"items": [{"name": "7.zip"}]})";
        answer.contentType = "application/problem+json";
        m_server->addOverride(answer);
        const LogCapture log;
        QCOMPARE(Remote(out()).availableSerials(), Serials{7});
        QVERIFY(log.messages(level::debug).contains(QStringLiteral("Response Code: 500")));
    }

    void listingConnectionRefused()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        useServer(QStringLiteral("https://127.0.0.1:%1").arg(port), m_server->shareCode());
        const LogCapture log;
        QCOMPARE(Remote(out()).availableSerials(), Serials{});
        QCOMPARE(log.messages(level::err).size(), 1);
    }

    void listingUntrustedCertificate()
    {
        TestServer::Options options;
        options.untrusted = true;
        TestServer untrusted(options);
        useServer(untrusted.baseUrl(), untrusted.shareCode());
        const LogCapture log;
        QCOMPARE(Remote(out()).availableSerials(), Serials{});
        QVERIFY(log.messages(level::err).isEmpty());
        QVERIFY(log.messages(level::debug).size() == 2);
        QVERIFY2(log.messages(level::debug).at(1).startsWith(QStringLiteral("SSL Error onSSL")),
                 qPrintable(log.messages(level::debug).at(1)));
    }

    // The status is logged once it is there, even when the exchange then breaks off.
    void listingBrokenOff_data()
    {
        QTest::addColumn<ServerOverride>("answer");
        QTest::addColumn<bool>("passedOn");
        QTest::addColumn<QString>("error"); // a part of the ERROR line
        QTest::addColumn<QStringList>("responseCode");

        const QByteArray listing = R"({"items": [{"name": "1.zip"}]})";
        ServerOverride late;
        late.delaySeconds = 5;
        QTest::newRow("no answer within the time limit")
            << late << true << "took longer than" << QStringList{};
        // Every byte arrives well within Qt's inactivity timer; the whole body does not.
        ServerOverride trickle;
        trickle.body = QByteArray(R"({"items": [)") + QByteArray(200, ' ') + "]}";
        trickle.contentType = "application/json";
        trickle.trickleSeconds = 0.05;
        QTest::newRow("body past the time limit")
            << trickle << true << "took longer than" << QStringList{"Response Code: 200"};
        ServerOverride cut;
        cut.body = listing;
        cut.contentType = "application/json";
        cut.closeAfterBytes = 10;
        QTest::newRow("body cut off") << cut << false << "" << QStringList{"Response Code: 200"};
    }

    void listingBrokenOff()
    {
        QFETCH(ServerOverride, answer);
        QFETCH(bool, passedOn);
        QFETCH(QString, error);
        QFETCH(QStringList, responseCode);
        answer.pathPrefix = listPath();
        m_server->addOverride(answer);
        const LogCapture log;
        Remote remote(out());
        // Far below the 5 s delay and the 10 s trickle, far above a TLS
        // handshake on a loaded machine or under Wine (where 400 ms was not).
        remote.setListTimeLimitForTesting(std::chrono::milliseconds(2000));
        if (passedOn) {
            QVERIFY_THROWS_EXCEPTION(ConnectionError, remote.availableSerials());
        } else {
            QCOMPARE(remote.availableSerials(), Serials{});
        }
        QCOMPARE(log.messages(level::err).size(), 1);
        QVERIFY2(log.messages(level::err).at(0).contains(error),
                 qPrintable(log.messages(level::err).at(0)));
        QCOMPARE(log.messages(level::debug, QStringLiteral("Response Code: ")), responseCode);
    }

    // --- download ------------------------------------------------------------

    void downloadInstallsTheArchive()
    {
        fillShare({"123.zip", "45.zip"});
        const LogCapture log;
        Remote remote(out());

        QCOMPARE(remote.downloadSerial(123), DownloadResults(123, deflateNames));
        QCOMPARE(contentOf(out() + QStringLiteral("/first.txt")),
                 QByteArray("first ").repeated(200));
        QCOMPARE(contentOf(out() + QStringLiteral("/sub/second.txt")), QByteArray("second"));
        QCOMPARE(tree(out()), QStringList({"first.txt", "sub", "sub/second.txt"}));

        const QString url = remote.download_base_url + QStringLiteral("/123.zip");
        const QStringList infos = log.messages(level::info);
        QCOMPARE(infos.size(), 2);
        QCOMPARE(infos.at(0), url);
        QVERIFY2(infos.at(1).startsWith(QStringLiteral("Response from ") + url + ": 200 OK {"),
                 qPrintable(infos.at(1)));
        QVERIFY(infos.at(1).contains(QStringLiteral("'Content-Type': 'application/octet-stream'")));
        QVERIFY(log.messages(level::err).isEmpty());

        const QList<LoggedRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).path, downloadPath(QStringLiteral("123.zip")).toLatin1());
    }

    void downloadFailures_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<quint64>("serial");
        QTest::addColumn<QString>("error"); // a part of the last ERROR line
        QTest::addColumn<bool>("thrown");   // passed on, else no result

        QTest::newRow("offered, missing on the server (00123.zip asks for 123.zip)")
            << QStringList{"00123.zip"} << quint64(123) << "404 Not Found" << true;
        QTest::newRow("not offered") << QStringList{"123.zip"} << quint64(999)
                                     << "Serial Number: <999> is not in available!" << false;
        QTest::newRow("empty listing")
            << QStringList{} << quint64(123) << "Get available serials failed" << true;
        QTest::newRow("listing error")
            << QStringList{"123.zip", "notes.txt"} << quint64(123) << "'notes.txt'" << true;
        QTest::newRow("corrupt archive")
            << QStringList{"123.zip=crc.zip"} << quint64(123) << "CRC" << true;
        QTest::newRow("encrypted archive")
            << QStringList{"123.zip=encrypted.zip"} << quint64(123) << "encrypted" << true;
    }

    void downloadFailures()
    {
        QFETCH(QStringList, entries);
        QFETCH(quint64, serial);
        QFETCH(QString, error);
        QFETCH(bool, thrown);
        fillShare(entries);
        const LogCapture log;
        Remote remote(out());

        if (thrown) {
            try {
                remote.downloadSerial(serial);
                QFAIL("no error");
            } catch (const lumatra_swir::serials::Error &e) {
                if (error == QLatin1String("Get available serials failed"))
                    QCOMPARE(QByteArray(e.what()), QByteArray("list request failed."));
            }
        } else {
            QCOMPARE(remote.downloadSerial(serial), std::nullopt);
        }
        QVERIFY(!log.messages(level::err).isEmpty());
        QVERIFY2(log.messages(level::err).constLast().contains(error),
                 qPrintable(log.messages(level::err).constLast()));
    }

    void corruptArchiveStaysForInspection()
    {
        fillShare({"123.zip=crc.zip"});
        QVERIFY(writeFile(out() + QStringLiteral("/bad"), "installed"));
        Remote remote(out());
        QVERIFY_THROWS_EXCEPTION(ArchiveError, remote.downloadSerial(123));
        QCOMPARE(contentOf(out() + QStringLiteral("/bad")), QByteArray("installed"));
        QCOMPARE(contentOf(out() + QStringLiteral("/123.zip")), contentOf(fixture("crc.zip")));
    }

    void connectionClosedMidBody()
    {
        fillShare({"123.zip"});
        QVERIFY(writeFile(out() + QStringLiteral("/first.txt"), "installed"));
        ServerOverride cut;
        cut.pathPrefix = downloadPath(QStringLiteral("123.zip"));
        cut.closeAfterBytes = 100;
        m_server->addOverride(cut);
        const LogCapture log;

        Remote remote(out());
        QVERIFY_THROWS_EXCEPTION(ConnectionError, remote.downloadSerial(123));
        QCOMPARE(contentOf(out() + QStringLiteral("/first.txt")), QByteArray("installed"));
        // The broken archive stays, as after any failed transfer; nothing was unpacked.
        QCOMPARE(tree(out()), QStringList({"123.zip", "first.txt"}));
        QVERIFY(QFileInfo(out() + QStringLiteral("/123.zip")).size() < 100);
        QCOMPARE(log.messages(level::err).size(), 1);
    }

    void downloadIntoAFolderThatIsGone()
    {
        fillShare({"123.zip"});
        const LogCapture log;
        Remote remote(out());
        remote.setOutputDirectory(out() + QStringLiteral("/missing"));
        try {
            remote.downloadSerial(123);
            QFAIL("no error");
        } catch (const lumatra_swir::serials::Error &error) {
            QVERIFY2(QString::fromUtf8(error.what()).startsWith("Cannot write the archive"),
                     error.what());
        }
        QCOMPARE(log.messages(level::err).size(), 1);
    }

    // Whatever stands at <outdir>/<serial>.zip, the archive is a fresh file
    // there: nothing is written through a link.
    void archivePathTakenByALink_data()
    {
        QTest::addColumn<QString>("linkTarget"); // below the outside folder

        QTest::newRow("link to a file") << "file";
        QTest::newRow("dangling link") << "missing";
        QTest::newRow("link to a folder") << "folder";
    }

    void archivePathTakenByALink()
    {
#ifdef Q_OS_UNIX
        QFETCH(QString, linkTarget);
        fillShare({"123.zip"});
        const QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("file")), "untouched"));
        QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("folder"))));
        QVERIFY(QFile::link(outside.filePath(linkTarget), out() + QStringLiteral("/123.zip")));

        Remote remote(out());
        QCOMPARE(remote.downloadSerial(123), DownloadResults(123, deflateNames));
        QCOMPARE(tree(outside.path()), QStringList({"file", "folder"}));
        QCOMPARE(contentOf(outside.filePath(QStringLiteral("file"))), QByteArray("untouched"));
        QCOMPARE(tree(out()), QStringList({"first.txt", "sub", "sub/second.txt"}));
#else
        QSKIP("needs symbolic links");
#endif
    }

    void downloadUntrustedCertificate()
    {
        fillShare({"123.zip"});
        TestServer::Options options;
        options.untrusted = true;
        TestServer untrusted(options);
        QVERIFY(QFile::copy(fixture("deflate.zip"), untrusted.root() + QStringLiteral("/123.zip")));
        const LogCapture log;

        Remote remote(out());
        remote.download_base_url =
            untrusted.baseUrl() + QStringLiteral("/api/public/dl/") + untrusted.shareCode();
        QCOMPARE(remote.downloadSerial(123), std::nullopt);
        QCOMPARE(log.messages(level::err), QStringList{QStringLiteral("Download failed!")});
        QVERIFY(tree(out()).isEmpty());
    }

    // Answers the share server cannot give, from a canned server that takes
    // the archive requests: redirects (followed on the same server only),
    // repeated header fields and a missing reason phrase in the summary.
    void downloadAnswers_data()
    {
        QTest::addColumn<QString>("answers"); // "redirect", "elsewhere" or "repeated"

        QTest::newRow("redirect on the same server") << "redirect";
        QTest::newRow("redirect to another server") << "elsewhere";
        QTest::newRow("repeated fields, no reason phrase") << "repeated";
    }

    void downloadAnswers()
    {
        QFETCH(QString, answers);
        fillShare({"123.zip"});
        CannedServer canned;
        const QByteArray dl = "/api/public/dl/" + m_server->shareCode().toLatin1();
        const QByteArray archive = contentOf(fixture("deflate.zip"));
        const QByteArray zipType = "Content-Type: application/zip\r\n";
        if (answers == QLatin1String("redirect")) {
            canned.answers = {
                {withLength("HTTP/1.1 301 Moved Permanently", "", "Location: moved/123.zip\r\n")},
                {withLength("HTTP/1.1 200 OK", archive, zipType)}};
        } else if (answers == QLatin1String("elsewhere")) {
            canned.answers = {
                {withLength("HTTP/1.1 302 Found", "",
                            "Location: " + m_server->baseUrl().toLatin1() + dl + "/123.zip\r\n")}};
        } else {
            canned.answers = {{withLength("HTTP/1.1 404 ", "", "X-Part: 1\r\nx-part: 2\r\n")}};
        }
        const LogCapture log;
        Remote remote(out());
        remote.download_base_url = canned.url() + QString::fromLatin1(dl);
        const QString url = remote.download_base_url + QStringLiteral("/123.zip");

        if (answers == QLatin1String("redirect")) {
            QCOMPARE(remote.downloadSerial(123), DownloadResults(123, deflateNames));
            QCOMPARE(log.messages(level::info),
                     QStringList({url, "Response from " + remote.download_base_url +
                                           "/moved/123.zip: 200 OK {'Content-Length': '" +
                                           QString::number(archive.size()) +
                                           "', 'Content-Type': 'application/zip'}"}));
            QCOMPARE(canned.requests.size(), 2);
            QVERIFY(canned.requests.at(1).startsWith("GET " + dl + "/moved/123.zip HTTP/1.1\r\n"));
            for (const QByteArray &request : canned.requests)
                QVERIFY2(
                    request.contains("\r\nContent-Type: application/json\r\nserialno: 123\r\n"),
                    request.constData());
            QVERIFY(log.messages(level::err).isEmpty());
            return;
        }

        QVERIFY_THROWS_EXCEPTION(ConnectionError, remote.downloadSerial(123));
        const QStringList errors = log.messages(level::err);
        QCOMPARE(errors.size(), 1);
        if (answers == QLatin1String("elsewhere")) {
            QVERIFY2(errors.at(0).startsWith("Download of " + url + " failed: 302 Found"),
                     qPrintable(errors.at(0)));
            QCOMPARE(m_server->requests().size(), 1); // the listing only
        } else {
            QCOMPARE(log.messages(level::info).value(1),
                     "Response from " + url +
                         ": 404 Not Found {'Content-Length': '0', 'X-Part': '1, 2'}");
            QCOMPARE(errors.at(0), "Download of " + url + " failed: 404 Not Found");
        }
        QCOMPARE(canned.requests.size(), 1);
        QVERIFY(tree(out()).isEmpty());
    }

    void serialnoHeaderAcrossTwoDownloads()
    {
        fillShare({"123.zip", "456.zip"});
        Remote remote(out());
        QVERIFY(remote.downloadSerial(123).has_value());
        QVERIFY(remote.downloadSerial(456).has_value());

        const QList<LoggedRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 4);
        const QList<QByteArray> paths{
            listPath().toLatin1(), downloadPath(QStringLiteral("123.zip")).toLatin1(),
            listPath().toLatin1(), downloadPath(QStringLiteral("456.zip")).toLatin1()};
        const QList<std::optional<QByteArray>> serialno{std::nullopt, "123", "123", "456"};
        for (int i = 0; i < requests.size(); ++i) {
            QCOMPARE(requests.at(i).path, paths.at(i));
            QCOMPARE(requests.at(i).header("serialno"), serialno.at(i));
            QCOMPARE(requests.at(i).header("Content-Type"),
                     std::optional<QByteArray>("application/json"));
            // Our own headers in the order of the set, "serialno" once.
            QByteArrayList names;
            for (const auto &[name, value] : requests.at(i).headers) {
                if (name == "Content-Type" || name == "serialno")
                    names.append(name);
            }
            QCOMPARE(names, i == 0 ? QByteArrayList{"Content-Type"}
                                   : QByteArrayList({"Content-Type", "serialno"}));
        }
        const QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"},
                                                               {"serialno", "456"}};
        QCOMPARE(remote.headers, headers);
    }

    void twoThreadsDownloadTheSameSerial()
    {
        fillShare({"123.zip"});
        for (int round = 0; round < 3; ++round) {
            std::optional<DownloadResults> results[2];
            QString failures[2];
            std::unique_ptr<QThread> threads[2];
            for (int i = 0; i < 2; ++i) {
                threads[i].reset(QThread::create([&, i] {
                    try {
                        Remote remote(out());
                        results[i] = remote.downloadSerial(123);
                    } catch (const std::exception &error) {
                        failures[i] = QString::fromUtf8(error.what());
                    }
                }));
                threads[i]->start();
            }
            for (auto &thread : threads)
                QVERIFY(thread->wait(60000));
            QVERIFY2(failures[0].isEmpty() && failures[1].isEmpty(),
                     qPrintable(failures[0] + failures[1]));
            for (const auto &result : results)
                QCOMPARE(result, std::optional(DownloadResults(123, deflateNames)));
            QCOMPARE(contentOf(out() + QStringLiteral("/first.txt")),
                     QByteArray("first ").repeated(200));
            QCOMPARE(tree(out()), QStringList({"first.txt", "sub", "sub/second.txt"}));
        }
    }
};

QTEST_GUILESS_MAIN(TestRemote)
#include "tst_remote.moc"
