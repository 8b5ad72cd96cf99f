// The share client against a File Browser-compatible HTTPS server on
// loopback: listing, download and install, their failure tables and log
// lines, the header set, the configuration and two downloads at once.

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/http/httprequest.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/remote.h"
#include "lumatra_swir/serials/serverconfig.h"
#include "support/cannedserver.h"
#include "support/logcapture.h"
#include "support/platform.h"
#include "support/scopedenvironment.h"
#include "support/testfiles.h"
#include "support/testproxy.h"
#include "support/testserver.h"
#include "zipfixtures.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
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
using lumatra_swir::serials::RemoteLimits;
using lumatra_swir::testsupport::CannedServer;
using lumatra_swir::testsupport::clearFolder;
using lumatra_swir::testsupport::clearProxyEnvironment;
using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::LogCapture;
using lumatra_swir::testsupport::LoggedRequest;
using lumatra_swir::testsupport::ProxiedRequest;
using lumatra_swir::testsupport::ScopedEnvironment;
using lumatra_swir::testsupport::ServerOverride;
using lumatra_swir::testsupport::TestProxy;
using lumatra_swir::testsupport::TestServer;
using lumatra_swir::testsupport::tree;
using lumatra_swir::testsupport::withLength;
using lumatra_swir::testsupport::writeFile;
namespace level = spdlog::level;

using Serials = QList<quint64>;
// Lets a ServerOverride travel through QVariant, as the columns of the data tables and QFETCH
// need. The macro specializes a template of Qt's and therefore has to stand outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(ServerOverride)

namespace {

// What a download of deflate.zip reports as installed, in this order. It names files only: tree()
// lists the folder "sub" as well, which is why the comparisons with tree() spell out three
// entries.
const QStringList deflateNames{QStringLiteral("first.txt"), QStringLiteral("sub/second.txt")};

// Has to run before the Remote is constructed, since the addresses are put together in the
// constructor. A child process started later inherits both variables, which is how the download
// child in killedDuringTheDownload() learns of the server.
void useServer(const QString &baseUrl, const QString &shareCode)
{
    qputenv("LUMATRA_SERVER_URL", baseUrl.toUtf8());
    qputenv("LUMATRA_SHARE_CODE", shareCode.toUtf8());
}

} // namespace

// Runs one share server for the whole class and gives each data row an empty share, a new output
// folder and a cleared request log. A row fills the share, may register overrides that replace the
// server's normal answer for a path prefix, and then drives a Remote. Results are judged from
// three sides: the return value or exception, the captured log lines, and the requests the server
// recorded. An override answers one request by default and is then spent, so a test that breaks a
// download off can repeat it without clearing anything.
class TestRemote : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    // A second share server on another port (so another server to the
    // client) that serves the same folder, for redirects between servers.
    std::unique_ptr<TestServer> m_other;
    // Replaced by init(), which also deletes the previous row's folder with all its content, since
    // a QTemporaryDir removes itself when destroyed.
    std::unique_ptr<QTemporaryDir> m_out;
    // The value ProgramData had when the tests started; defaultFolderIsFixedAtLoad() changes the
    // variable and puts this one back.
    QString m_programData;

    // Started at the first call and kept for later rows, which is why init() has to allow for a
    // null pointer. Root and share code are taken from the main server, so that a path valid on
    // one is valid on the other and only the port differs.
    TestServer &otherServer()
    {
        if (!m_other) {
            TestServer::Options options;
            options.root = m_server->root();
            options.shareCode = m_server->shareCode();
            m_other = std::make_unique<TestServer>(options);
        }
        return *m_other;
    }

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
            // The part before "=" is the name on the share: "123.zip=crc.zip" puts a copy of
            // crc.zip there as 123.zip. An entry without "=" is its own name as a whole.
            const QString path = m_server->root() + QLatin1Char('/') + entry.section('=', 0, 0);
            if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir().mkpath(path));
                continue;
            }
            const QString source = entry.contains('=') ? entry.section('=', 1) : "deflate.zip";
            QVERIFY(QFile::copy(fixture(source), path));
            QVERIFY(lumatra_swir::testsupport::publishedEarlier(path));
        }
    }

private slots:
    void initTestCase()
    {
        lumatra_swir::testsupport::trustTestCertificateAuthority();
        m_programData = qEnvironmentVariable("ProgramData");
        m_server = std::make_unique<TestServer>();
    }

    // Runs before each test function and each row. Leftover requests would spoil the exact request
    // counts, and an override that a row registered but did not use up would answer in the next
    // one. The server address is set again because several tests point the environment at another
    // server and leave it so.
    void init()
    {
        m_server->clearOverrides();
        m_server->clearRequests();
        if (m_other) {
            m_other->clearOverrides();
            m_other->clearRequests();
        }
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
        // Constructing a Remote sends nothing; the first request belongs to a listing or a
        // download.
        QVERIFY(m_server->requests().isEmpty());

        Remote moved(out());
        // Unlike the constructor, this setter does not create the folder.
        // downloadIntoAFolderThatIsGone() uses that to get a Remote whose folder does not exist.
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

        // The parent is a regular file, so no folder can be made below it, whatever rights the
        // test runs with.
        const QString folder = out() + QStringLiteral("/plainfile/sub");
        try {
            Remote remote(folder);
            QFAIL("no error");
        } catch (const lumatra_swir::serials::Error &error) {
            // In the system's own form, as the user types it.
            QVERIFY2(QString::fromUtf8(error.what()).contains(QDir::toNativeSeparators(folder)),
                     error.what());
        }
    }

    void defaultFolderIsFixedAtLoad()
    {
        if (m_programData.isEmpty())
            QSKIP("run through ctest, which sets ProgramData");
        const QString expected = lumatra_swir::core::correctionDataDirectory(m_programData);
        QCOMPARE(lumatra_swir::serials::defaultOutputDirectory(), expected);
        // Changing the variable after the program has started must not move the folder: the value
        // was taken once, at load.
        qputenv("ProgramData", "/somewhere/else");
        QCOMPARE(lumatra_swir::serials::defaultOutputDirectory(), expected);
        // Put back by hand, because init() sets only the two server variables.
        qputenv("ProgramData", m_programData.toUtf8());
    }

    void serverConfiguration_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("code");
        // Serves both as the switch between the two outcomes and as the text to look for. An empty
        // value means the pair is accepted; otherwise it is the offending URL or code, which the
        // message has to show in double quotes.
        QTest::addColumn<QString>("refused"); // the value named in the error, or empty

        // Empty variables count as unset, so the address compiled into the build is used.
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
        // Together with 65536 further down this marks the ends of the port range: 0 and 65536 are
        // just outside 1 to 65535.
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
        // Seven characters are one too few. With the accepted codes of eight and the refused one
        // of nine below, the rows fix the length at exactly eight.
        QTest::newRow("code too short") << "https://x.example"
                                        << "Abc_123"
                                        << "Abc_123";
        // Real codes use the URL-safe base64 alphabet: "-" and "_" anywhere.
        QTest::newRow("code with dash") << "https://x.example"
                                        << "Abc-1234"
                                        << "";
        QTest::newRow("code of dashes and underscores") << "https://x.example"
                                                        << "-_-_-_-_"
                                                        << "";
        QTest::newRow("code with plus (standard base64)") << "https://x.example"
                                                          << "Abc+1234"
                                                          << "Abc+1234";
        QTest::newRow("code with slash (standard base64)") << "https://x.example"
                                                           << "Abc/1234"
                                                           << "Abc/1234";
        QTest::newRow("code with base64 padding") << "https://x.example"
                                                  << "Abc1234="
                                                  << "Abc1234=";
        QTest::newRow("code of nine with dash") << "https://x.example"
                                                << "Abc-12345"
                                                << "Abc-12345";
        // Eight characters long, so the length does not rule it out; the dots and the slash do. A
        // code goes into the request path as it stands, where this one would lead out of the
        // share.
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
            // The address must come back exactly as given, without a slash added or a port
            // dropped, because the paths are appended to it as text.
            QCOMPARE(config.baseUrl,
                     url.isEmpty() ? QStringLiteral(LUMATRA_SERVER_URL_FOR_TESTS) : url);
            const Remote remote(out());
            QVERIFY(remote.list_url.startsWith(config.baseUrl + QStringLiteral("/api/")));
        } catch (const lumatra_swir::serials::ConfigurationError &error) {
            QVERIFY2(!refused.isEmpty(), error.what());
            QVERIFY2(QString::fromUtf8(error.what()).contains(QLatin1Char('"') + refused + '"'),
                     error.what());
            QCOMPARE(error.kind(), lumatra_swir::Error::Kind::Usage);
            // The constructor reports the same error as serverConfig(), so a Remote with a refused
            // address never comes into being.
            QVERIFY_THROWS_EXCEPTION(lumatra_swir::serials::ConfigurationError, Remote{out()});
        }
    }

    // --- listing -------------------------------------------------------------

    void listing_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<Serials>("serials");

        QTest::newRow("123.zip") << QStringList{"123.zip"} << Serials{123};
        // The serial is the number, not the text, so leading zeros vanish. The download of such an
        // entry then asks for 123.zip, as the first row of downloadFailures_data() shows.
        QTest::newRow("00123.zip") << QStringList{"00123.zip"} << Serials{123};
        QTest::newRow("no extension") << QStringList{"123"} << Serials{123};
        // Created as 123, 45, 00123 but expected as 45, 123, 123. That this is not a sort by
        // number shows in the next row, where 456 comes before 123. Two names with the same number
        // give two entries.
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
        // The third line is the list of items written in Python's notation, with single quotes:
        // "[]" for an empty share, otherwise a list of dictionaries.
        QVERIFY2(serials.isEmpty() ? debug.value(2) == QLatin1String("[]")
                                   : debug.value(2).startsWith(QLatin1String("[{")) &&
                                         debug.value(2).contains(QLatin1String("'name': '")),
                 qPrintable(debug.value(2)));
        QVERIFY(log.messages(level::err).isEmpty());

        // One listing costs one request, and it carries the content type from the header set even
        // though a GET has no body.
        const QList<LoggedRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).method, QByteArray("GET"));
        QCOMPARE(requests.at(0).path, listPath().toLatin1());
        QCOMPARE(requests.at(0).header("Content-Type"),
                 std::optional<QByteArray>("application/json"));
    }

    // A stray file on the share (Explorer's desktop.ini, uploaded with a
    // folder) made the whole listing fail, so that every client reported the
    // server as unreachable.
    void entriesNotNamedAfterASerial()
    {
        // Two of the five entries are serials; each of the other three costs one warning and is
        // skipped. A folder is named in the warning without its slash, and "-5" is refused because
        // serials are unsigned.
        fillShare({"123.zip", "desktop.ini", "docs/", "-5.zip", "45.zip"});
        const LogCapture log;
        Remote remote(out());
        QCOMPARE(remote.availableSerials(), (Serials{45, 123}));
        const QStringList warnings = log.messages(level::warn);
        QCOMPARE(warnings.size(), 3);
        for (const QString &name : {QStringLiteral("'desktop.ini'"), QStringLiteral("'docs'"),
                                    QStringLiteral("'-5.zip'")})
            QVERIFY2(!warnings
                          .filter(QStringLiteral("The share entry ") + name +
                                  QStringLiteral(" is not named after a serial number"))
                          .isEmpty(),
                     qPrintable(warnings.join(QLatin1Char('\n'))));
        QVERIFY(log.messages(level::err).isEmpty());
        // A download lists the share too.
        QVERIFY(remote.downloadSerial(123).has_value());
    }

    void listingFailures_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<ServerOverride>("answer");
        // Separates two kinds of failure. Where it is false, availableSerials() logs the error and
        // returns an empty list; where it is true, the error is logged and also thrown as a
        // ConnectionError.
        QTest::addColumn<bool>("passedOn");
        QTest::addColumn<QString>("error"); // a part of the ERROR line
        QTest::addColumn<QString>("info");  // the INFO line, when one is expected

        // Builds an answer whose content type is in order, so that a row using it fails on its
        // body and not on the type.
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

        QTest::newRow("text/html") << QStringList{"123.zip"} << html << false << "text/html"
                                   << "";
        // The body is a usable listing and the type merely begins like the JSON one. A comparison
        // by prefix would accept it and return serial 7.
        ServerOverride notQuiteJson = json(R"({"items": [{"name": "7.zip"}]})");
        notQuiteJson.contentType = "application/jsonx";
        QTest::newRow("application/jsonx")
            << QStringList{} << notQuiteJson << false << "application/jsonx"
            << "";
        QTest::newRow("404 text/plain") << QStringList{} << notFound << false << "text/plain"
                                        << "";
        QTest::newRow("connection dropped") << QStringList{} << dropped << false << ""
                                            << "";
        // Valid JSON with "items" present but not a list. This is treated like a connection
        // problem: nothing is thrown, and the value found is written to the INFO line in Python's
        // notation, so that null reads None in the next row.
        QTest::newRow("items an object")
            << QStringList{} << json(R"({"items": {"name": "123.zip"}})") << false
            << "Connection issues. Please try again..."
            << "{'name': '123.zip'}";
        QTest::newRow("items null") << QStringList{} << json(R"({"items": null})") << false
                                    << "Connection issues. Please try again..."
                                    << "None";
        // From here on the answer has the right type but cannot be read as a listing: broken JSON,
        // no "items", or an element without a usable name. These are passed on to the caller.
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
        // The number 123 would make a fine serial, but a name has to be a JSON string.
        QTest::newRow("name not a text")
            << QStringList{} << json(R"({"items": [{"name": 123}]})") << true << "{'name': 123}"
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
        // The rows leave the path open and it is filled in here, so that the table need not know
        // the share code.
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
        // Exactly one ERROR line for either kind of failure: an error that is thrown is not logged
        // a second time on its way.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.at(0).contains(error), qPrintable(errors.at(0)));
        QCOMPARE(log.messages(level::info), info.isEmpty() ? QStringList{} : QStringList{info});
    }

    void jsonContentTypes_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        // The media type is compared without regard to capitals, and parameters after the
        // semicolon do not count.
        QTest::newRow("capitals and parameters") << QByteArray("Application/JSON; charset=utf-8");
        // A type ending in "+json" is JSON by the structured suffix convention and is read like
        // application/json.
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
        // The status is logged but does not decide anything for a listing: with a JSON type and a
        // readable body, even a 500 yields its serials. An archive request is judged differently,
        // as the 404 rows of the download tests show.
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
        // Listening briefly and closing again yields a port number on which nobody answers, so the
        // connection is refused at once instead of running into a time limit.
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
        if (lumatra_swir::testsupport::runningUnderWine())
            QSKIP("Wine's Schannel accepts any certificate when it checks it on its own");
        TestServer::Options options;
        options.untrusted = true;
        TestServer untrusted(options);
        useServer(untrusted.baseUrl(), untrusted.shareCode());
        const LogCapture log;
        Remote remote(out());
        QCOMPARE(remote.availableSerials(), Serials{});
        // At ERROR, with curl's reason: at the default level the log showed
        // nothing of an untrusted certificate.
        const QStringList errors = log.messages(level::err);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.at(0).startsWith(QStringLiteral("SSL Error onSSL")),
                 qPrintable(errors.at(0)));
        // What the window shows in its box's details.
        QVERIFY2(remote.listingFailure().contains(QStringLiteral("certificate")),
                 qPrintable(remote.listingFailure()));
        QVERIFY2(remote.listingFailure().contains(untrusted.baseUrl()),
                 qPrintable(remote.listingFailure()));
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
        // The delay of 5 s outlasts the 2 s allowed in listingBrokenOff(), and no status arrives
        // before that, so the list of expected status lines is empty.
        late.delaySeconds = 5;
        QTest::newRow("no answer within the time limit")
            << late << true << "took longer than" << QStringList{};
        // Every byte arrives well within Qt's inactivity timer; the whole body does not.
        ServerOverride trickle;
        // The body has 11 + 200 + 2 = 213 bytes. At 0.05 s for each byte it takes over 10 s,
        // against a limit of 2 s, although there is never a long pause. The padding is blanks, so
        // the JSON stays valid and the time alone can be the cause.
        trickle.body = QByteArray(R"({"items": [)") + QByteArray(200, ' ') + "]}";
        trickle.contentType = "application/json";
        trickle.trickleSeconds = 0.05;
        QTest::newRow("body past the time limit")
            << trickle << true << "took longer than" << QStringList{"Response Code: 200"};
        ServerOverride cut;
        cut.body = listing;
        cut.contentType = "application/json";
        // The connection closes after 10 bytes, less than the announced body. Unlike the two time
        // limit rows, this counts as a connection problem and gives an empty list.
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
        // Far below the 5 s delay and the 10 s trickle, far above a TLS
        // handshake on a loaded machine or under Wine (where 400 ms was not).
        Remote remote(out(), RemoteLimits{.listTime = std::chrono::milliseconds(2000)});
        if (passedOn) {
            QVERIFY_THROWS_EXCEPTION(ConnectionError, remote.availableSerials());
        } else {
            QCOMPARE(remote.availableSerials(), Serials{});
        }
        QCOMPARE(log.messages(level::err).size(), 1);
        QVERIFY2(log.messages(level::err).at(0).contains(error),
                 qPrintable(log.messages(level::err).at(0)));
        // Compares all status lines with the expected ones, so the first row also fails if a
        // status is logged that never came.
        QCOMPARE(log.messages(level::debug, QStringLiteral("Response Code: ")), responseCode);
    }

    // A listing body larger than Remote::listBodyLimit is refused as soon as
    // its Content-Length says so or more of it has arrived, and passed on
    // like the time limit. The large bodies are made by the server while it
    // sends them.
    void listingBodyLimit_data()
    {
        QTest::addColumn<ServerOverride>("answer");
        QTest::addColumn<bool>("refused");

        const qint64 limit = Remote::listBodyLimit;
        // The listing itself is tiny and the server pads it to the wanted size. In the accepted
        // rows the serial 7 still has to come out, which shows that the body was read to its end
        // and parsed.
        const auto padded = [](qint64 size, bool chunked) {
            ServerOverride answer;
            answer.body = R"({"items": [{"name": "7.zip"}]})";
            answer.contentType = "application/json";
            answer.padTo = size;
            answer.chunked = chunked;
            return answer;
        };
        // The limit itself is allowed and one byte more is not. Both cases come with and without a
        // Content-Length because the size is checked in two places: on the announced length, and
        // on the bytes as they arrive.
        QTest::newRow("the limit, with a Content-Length") << padded(limit, false) << false;
        QTest::newRow("the limit, chunked") << padded(limit, true) << false;
        QTest::newRow("one byte more, with a Content-Length") << padded(limit + 1, false) << true;
        QTest::newRow("one byte more, chunked") << padded(limit + 1, true) << true;
        QTest::newRow("1 GiB, chunked") << padded(qint64(1) << 30, true) << true;
        // Refused on what arrived: the rest never comes, and a check of the
        // whole body would wait for the time limit instead.
        ServerOverride cutShort = padded(qint64(1) << 30, true);
        // 9 MiB is just past the 8 MiB limit, so the refusal is due before the stall begins. The
        // pause of 600 s is far longer than the 20 s the listing may take.
        cutShort.trickleBytes = 9 * 1024 * 1024;
        cutShort.trickleSeconds = 600;
        QTest::newRow("9 MiB of 1 GiB, then the body stalls") << cutShort << true;
        // Refused on its Content-Length alone: the body never comes, and a
        // check of the bytes would wait for the time limit instead.
        ServerOverride stalled = padded(qint64(1) << 30, false);
        stalled.trickleSeconds = 600;
        QTest::newRow("1 GiB declared, the body stalls") << stalled << true;
    }

    void listingBodyLimit()
    {
        QFETCH(ServerOverride, answer);
        QFETCH(bool, refused);
        answer.pathPrefix = listPath();
        m_server->addOverride(answer);
        const LogCapture log;
        // Far above the time an 8 MiB body needs on loopback, under Wine too.
        Remote remote(out(), RemoteLimits{.listTime = std::chrono::milliseconds(20000)});

        if (!refused) {
            QCOMPARE(remote.availableSerials(), Serials{7});
            QVERIFY(log.messages(level::err).isEmpty());
            return;
        }
        // The complete text is compared. An error from the time limit is a ConnectionError as well
        // and would otherwise pass for the refusal.
        try {
            remote.availableSerials();
            QFAIL("no error");
        } catch (const ConnectionError &error) {
            QCOMPARE(
                QString::fromUtf8(error.what()),
                QStringLiteral("The listing from %1 is larger than 8 MiB").arg(remote.list_url));
        }
        QCOMPARE(
            log.messages(level::err),
            QStringList{
                QStringLiteral("The listing from %1 is larger than 8 MiB").arg(remote.list_url)});
        // The status is known before the size is judged, so it is logged for a refused body too.
        QCOMPARE(log.messages(level::debug, QStringLiteral("Response Code: ")),
                 QStringList{QStringLiteral("Response Code: 200")});
    }

    // Redirects lead to any server, up to http::maxRedirects of them, but
    // never from https to plain http: for the listing (Qt Network) and the
    // archive (our own connection) alike. The chain alternates between two
    // servers; every hop answers with another redirect status.
    void redirects_data()
    {
        QTest::addColumn<bool>("download"); // else the listing
        QTest::addColumn<int>("hops");      // redirects before the real address
        QTest::addColumn<bool>("toHttp");   // the last one leads to plain http
        QTest::addColumn<QString>("error"); // a part of the ERROR line; empty: followed

        for (const bool download : {false, true}) {
            const char *what = download ? "archive" : "listing";
            QTest::addRow("%s, 10 redirects between two servers", what)
                << download << 10 << false << "";
            // One more than the client follows. The listing answers this with an empty list, the
            // download with an exception.
            QTest::addRow("%s, 11 redirects", what)
                << download << 11 << false << "after 10, which is not followed";
            QTest::addRow("%s, https to http", what)
                << download << 1 << true << "from https to plain http";
        }
    }

    void redirects()
    {
        QFETCH(bool, download);
        QFETCH(int, hops);
        QFETCH(bool, toHttp);
        QFETCH(QString, error);
        fillShare({"123.zip"});
        // Hop n is answered by server n % 2, so each step of the chain changes to the other port
        // and needs a connection to another server.
        TestServer *const servers[2] = {m_server.get(), &otherServer()};
        CannedServer plain;
        const QString target = download ? downloadPath(QStringLiteral("123.zip")) : listPath();
        // The closing slash ends the number. These paths are used as prefixes, and without it the
        // one for hop 1 would match hop 10 as well.
        const auto hopPath = [](int hop) {
            return QStringLiteral("/hop/%1/").arg(hop);
        };
        const int statuses[] = {301, 302, 307, 308};
        // Hop 0 sits on the real address, the others on /hop/n/. With 10 hops, server 0 sends the
        // client to /hop/1/ on server 1, and so on until /hop/9/ on server 1 leads back to the
        // real address on server 0. The redirect placed there is spent by then, so the normal
        // answer follows.
        for (int hop = 0; hop < hops; ++hop) {
            const bool last = hop + 1 == hops;
            const QString next =
                last ? (toHttp ? plain.url() : servers[hops % 2]->baseUrl()) + target
                     : servers[(hop + 1) % 2]->baseUrl() + hopPath(hop + 1);
            ServerOverride redirect;
            redirect.pathPrefix = hop == 0 ? target : hopPath(hop);
            // The four statuses take turns, so hops 0 to 3 use 301, 302, 307 and 308 and hop 4
            // begins again with 301.
            redirect.status = statuses[hop % 4];
            redirect.headers = {{"Location", next.toLatin1()}};
            servers[hop % 2]->addOverride(redirect);
        }
        const LogCapture log;
        Remote remote(out());

        if (error.isEmpty()) {
            if (download)
                QCOMPARE(remote.downloadSerial(123), DownloadResults(123, deflateNames));
            else
                QCOMPARE(remote.availableSerials(), Serials{123});
            QVERIFY(log.messages(level::err).isEmpty());
        } else {
            if (download)
                QVERIFY_THROWS_EXCEPTION(ConnectionError, remote.downloadSerial(123));
            else
                QCOMPARE(remote.availableSerials(), Serials{});
            const QStringList errors = log.messages(level::err);
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors.at(0).contains(error), qPrintable(errors.at(0)));
            // A refused redirect leaves nothing in the folder, neither a partial archive nor a
            // resume record.
            QVERIFY(tree(out()).isEmpty());
        }

        // Each hop once, with the header set; the real address only when the
        // chain was followed to it; nothing ever reached the plain server.
        int hopRequests = 0;
        int targetRequests = 0;
        for (TestServer *server : servers) {
            for (const LoggedRequest &request : server->requests()) {
                if (request.path.startsWith("/hop/")) {
                    ++hopRequests;
                    QCOMPARE(request.header("Content-Type"),
                             std::optional<QByteArray>("application/json"));
                    if (download)
                        QCOMPARE(request.header("serialno"), std::optional<QByteArray>("123"));
                }
                if (request.path == target.toLatin1())
                    ++targetRequests;
            }
        }
        // Hop 0 is not counted here because it uses the real address. Ten hops give min(9, 10) = 9
        // requests; eleven give min(10, 10) = 10, the last of which answers with the redirect that
        // is refused; the single hop to plain http gives 0.
        QCOMPARE(hopRequests, std::min(hops - 1, lumatra_swir::http::maxRedirects));
        // A followed chain asks for the real address twice: once to get the first redirect and
        // once for the content. A refused one gets no further than the first. In the archive rows
        // the listing does not count, since its path is another one.
        QCOMPARE(targetRequests, error.isEmpty() ? 2 : 1); // the first request, the last
        QVERIFY(plain.requests.isEmpty());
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
        // The address is logged before the request and the summary after the answer. The summary
        // holds the final address, the status with its reason, and the header fields in Python's
        // notation.
        QCOMPARE(infos.size(), 2);
        QCOMPARE(infos.at(0), url);
        QVERIFY2(infos.at(1).startsWith(QStringLiteral("Response from ") + url + ": 200 OK {"),
                 qPrintable(infos.at(1)));
        QVERIFY(infos.at(1).contains(QStringLiteral("'Content-Type': 'application/octet-stream'")));
        QVERIFY(log.messages(level::err).isEmpty());

        const QList<LoggedRequest> requests = m_server->requests();
        // Each download asks for the listing first, to see whether the serial is offered, and then
        // for the archive.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).path, downloadPath(QStringLiteral("123.zip")).toLatin1());
    }

    // An archive that keeps arriving, slowly, is never cut by a limit on the
    // whole exchange: it takes twice the listing's limit here and installs.
    void slowArchiveOutlastsTheListingLimit()
    {
        fillShare({"123.zip"});
        ServerOverride slow;
        slow.pathPrefix = downloadPath(QStringLiteral("123.zip"));
        slow.trickleBytes = 25; // of 246 bytes: 10 pieces, 4 s
        slow.trickleSeconds = 0.4;
        m_server->addOverride(slow);
        // Far above a TLS handshake under Wine, as the listing tests have it.
        Remote remote(out(), RemoteLimits{.listTime = std::chrono::milliseconds(2000)});
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(remote.downloadSerial(123), DownloadResults(123, deflateNames));
        // Guards the test itself: if the server had not really been slow, the download would have
        // proved nothing about the limit.
        QVERIFY2(clock.elapsed() > 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // Behind a company proxy both requests go through it, in one tunnel;
    // where no_proxy names the server, neither does.
    void downloadThroughAProxy_data()
    {
        QTest::addColumn<bool>("bypassed");
        QTest::newRow("https_proxy") << false;
        QTest::newRow("no_proxy names the server") << true;
    }

    void downloadThroughAProxy()
    {
        QFETCH(bool, bypassed);
        fillShare({"123.zip"});
        TestProxy proxy;
        ScopedEnvironment environment;
        // Variables inherited from the machine, a no_proxy above all, could send the requests
        // another way than the row intends.
        clearProxyEnvironment(environment);
        environment.set("https_proxy", proxy.url().toUtf8());
        if (bypassed)
            environment.set("no_proxy", "127.0.0.1");
        Remote remote(out());
        QCOMPARE(remote.downloadSerial(123), DownloadResults(123, deflateNames));
        const QString server = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
        const QList<ProxiedRequest> proxied = proxy.requests();
        // A single CONNECT covers both requests, because the tunnel is kept open after the listing
        // and used again for the archive.
        QCOMPARE(proxied.size(), bypassed ? 0 : 1); // for the listing and the archive
        for (const ProxiedRequest &request : proxied) {
            QCOMPARE(request.method, QByteArray("CONNECT"));
            QCOMPARE(request.target, server);
        }
        const QList<LoggedRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        // Seen from the server, both requests arrive on one connection, with or without the proxy
        // in between.
        QCOMPARE(requests.at(0).connection, requests.at(1).connection);
    }

    void downloadFailures_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<quint64>("serial");
        QTest::addColumn<QString>("error"); // a part of the last ERROR line
        QTest::addColumn<bool>("thrown");   // passed on, else no result

        // The listing turns 00123.zip into 123, so the serial counts as offered, but the archive's
        // name is built from the number alone. The server has no 123.zip and answers 404.
        QTest::newRow("offered, missing on the server (00123.zip asks for 123.zip)")
            << QStringList{"00123.zip"} << quint64(123) << "404 Not Found" << true;
        // A serial missing from a listing that does have entries is an ordinary outcome: no result
        // and a line in the log, but no exception.
        QTest::newRow("not offered") << QStringList{"123.zip"} << quint64(999)
                                     << "Serial Number: <999> is not in available!" << false;
        // With no serials at all the download cannot tell an empty share from a failed listing, so
        // it throws instead of reporting "not available".
        QTest::newRow("empty listing")
            << QStringList{} << quint64(123) << "Get available serials failed" << true;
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
                // In this row the exception and the log use different words, so the exception's
                // text is checked on its own. The other rows are checked through the log.
                if (error == QLatin1String("Get available serials failed"))
                    QCOMPARE(QByteArray(e.what()), QByteArray("list request failed."));
            }
        } else {
            QCOMPARE(remote.downloadSerial(serial), std::nullopt);
        }
        QVERIFY(!log.messages(level::err).isEmpty());
        // Some failures log more than one ERROR line, and the expected text belongs to the last.
        QVERIFY2(log.messages(level::err).constLast().contains(error),
                 qPrintable(log.messages(level::err).constLast()));
    }

    void corruptArchiveStaysForInspection()
    {
        fillShare({"123.zip=crc.zip"});
        QVERIFY(writeFile(out() + QStringLiteral("/bad"), "installed"));
        Remote remote(out());
        QVERIFY_THROWS_EXCEPTION(ArchiveError, remote.downloadSerial(123));
        // The damage is found before anything is replaced: the installed file keeps its content,
        // and the archive stays beside it byte for byte.
        QCOMPARE(contentOf(out() + QStringLiteral("/bad")), QByteArray("installed"));
        QCOMPARE(contentOf(out() + QStringLiteral("/123.zip")), contentOf(fixture("crc.zip")));
    }

    void connectionClosedMidBody()
    {
        fillShare({"123.zip"});
        QVERIFY(writeFile(out() + QStringLiteral("/first.txt"), "installed"));
        ServerOverride cut;
        cut.pathPrefix = downloadPath(QStringLiteral("123.zip"));
        // 100 bytes are less than the 246 of deflate.zip, so the transfer ends with a partial
        // archive.
        cut.closeAfterBytes = 100;
        m_server->addOverride(cut);
        const LogCapture log;

        Remote remote(out());
        QVERIFY_THROWS_EXCEPTION(ConnectionError, remote.downloadSerial(123));
        QCOMPARE(contentOf(out() + QStringLiteral("/first.txt")), QByteArray("installed"));
        // What arrived of the archive stays, with the record that lets the
        // next download go on from there; nothing was unpacked.
        QCOMPARE(tree(out()), QStringList({"123.zip", "123.zip.lumatra-resume", "first.txt"}));
        QCOMPARE(contentOf(out() + QStringLiteral("/123.zip")),
                 contentOf(fixture(QStringLiteral("deflate.zip"))).left(100));
        QCOMPARE(log.messages(level::err).size(), 1);
    }

    void resumesWhatACutLeft_data()
    {
        QTest::addColumn<bool>("changed"); // the server's file since the cut
        QTest::newRow("unchanged: the rest, appended") << false;
        QTest::newRow("changed: all of the new one") << true;
    }

    void resumesWhatACutLeft()
    {
        QFETCH(bool, changed);
        fillShare({"123.zip"});
        const QString served = m_server->root() + QStringLiteral("/123.zip");
        const qint64 size = QFileInfo(served).size();
        // Whole-number division: for the 246 bytes of deflate.zip this is 2214 / 10 = 221, so the
        // second request has to ask for "bytes=221-" and receives the last 25 bytes.
        const qint64 cutAt = size * 9 / 10;
        ServerOverride cut;
        cut.pathPrefix = downloadPath(QStringLiteral("123.zip"));
        cut.closeAfterBytes = cutAt;
        m_server->addOverride(cut);
        Remote remote(out());
        QVERIFY_THROWS_EXCEPTION(ConnectionError, remote.downloadSerial(123));
        QCOMPARE(QFileInfo(out() + QStringLiteral("/123.zip")).size(), cutAt);
        if (changed) {
            QVERIFY(QFile::remove(served));
            QVERIFY(QFile::copy(fixture(QStringLiteral("bzip2.zip")), served));
            QFile file(served);
            // setFileTime() needs an open file, and ReadWrite opens it without emptying it, which
            // WriteOnly would do.
            QVERIFY(file.open(QIODevice::ReadWrite));
            // A day ahead, so that the new Last-Modified differs from the recorded one however
            // quickly the test runs.
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(1),
                                     QFileDevice::FileModificationTime));
        }
        // The checks below are about the second download alone; the listing and the broken-off
        // archive request of the first must not count.
        m_server->clearRequests();

        const std::optional<DownloadResults> result = remote.downloadSerial(123);
        QVERIFY(result);
        const QList<LoggedRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 2); // the listing, then the archive
        QCOMPARE(requests.at(1).header("Range"),
                 std::optional<QByteArray>("bytes=" + QByteArray::number(cutAt) + '-'));
        // If-Range asks for the rest only if the file is still the recorded one, and otherwise for
        // all of it. That is why the changed file also needs no more than one archive request.
        QVERIFY(requests.at(1).header("If-Range").has_value());
        const QStringList installed =
            changed ? QStringList{"b.txt"} : QStringList{"first.txt", "sub", "sub/second.txt"};
        // The exact content of the folder also shows that the archive and its resume record are
        // gone after a successful install.
        QCOMPARE(tree(out()), installed);
    }

    // The server's archive changes after a download broke off: the rest is
    // appended only when the 206 answer proves to be a part of the same
    // file; otherwise the archive is downloaded again, never mixed.
    void resumesOnlyTheSameFile_data()
    {
        QTest::addColumn<bool>("strongEtag"); // else only a fresh Last-Modified
        QTest::newRow("strong ETag, a server that ignores If-Range") << true;
        QTest::newRow("Last-Modified of the same second") << false;
    }

    void resumesOnlyTheSameFile()
    {
        QFETCH(bool, strongEtag);
        fillShare({"123.zip"});
        const QString served = m_server->root() + QStringLiteral("/123.zip");
        const QString path = downloadPath(QStringLiteral("123.zip"));
        if (!strongEtag) {
            // Changed a moment ago: as Last-Modified it is a weak validator.
            QFile file(served);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc(),
                                     QFileDevice::FileModificationTime));
        }
        // Kept so that the replacement can be given the same time, which makes the two files look
        // alike by Last-Modified.
        const QDateTime modified = QFileInfo(served).lastModified();
        ServerOverride cut;
        cut.pathPrefix = path;
        // Early, so that the rest fits in the other archive too.
        cut.closeAfterBytes = 100;
        if (strongEtag)
            cut.headers = {{"ETag", "\"first\""}};
        m_server->addOverride(cut);
        Remote remote(out());
        QVERIFY_THROWS_EXCEPTION(ConnectionError, remote.downloadSerial(123));

        // Another archive, under the same Last-Modified.
        QVERIFY(QFile::remove(served));
        QVERIFY(QFile::copy(fixture(QStringLiteral("bzip2.zip")), served));
        QFile file(served);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // With the old time restored, the date cannot reveal the exchange. In the first case the
        // ETag has to, and in the second nothing may be resumed at all.
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();
        if (strongEtag) {
            ServerOverride changed;
            changed.pathPrefix = path;
            changed.headers = {{"ETag", "\"second\""}};
            // Makes the server send a part of the new file although If-Range names the old one.
            // The 206 then carries the ETag "second" where "first" was recorded, and from this the
            // client has to see that the bytes do not belong together.
            changed.ignoreIfRange = true;
            m_server->addOverride(changed);
        }
        m_server->clearRequests();
        // Begins after the broken-off download, so that the warnings counted below come from the
        // second one.
        const LogCapture log;

        QVERIFY(remote.downloadSerial(123));
        QCOMPARE(tree(out()), QStringList{"b.txt"});
        QStringList ranges;
        // Collects what each archive request asked for, in order, and leaves out the listing.
        // "none" stands for a request without a Range field, that is, for the whole file.
        for (const LoggedRequest &request : m_server->requests())
            if (request.path == path.toLatin1())
                ranges.append(QString::fromLatin1(request.header("Range").value_or("none")));
        if (strongEtag) {
            // Asked for the rest, refused what came, asked for all.
            QCOMPARE(ranges.size(), 2);
            QVERIFY(ranges[0].startsWith(QStringLiteral("bytes=")));
            QCOMPARE(ranges[1], QStringLiteral("none"));
            const QStringList warnings = log.messages(level::warn);
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings[0].contains(QStringLiteral("is no part of the server's file")),
                     qPrintable(warnings[0]));
        } else {
            // Nothing was recorded to resume from.
            QCOMPARE(ranges, QStringList{QStringLiteral("none")});
        }
    }

    // A resume record that cannot be right is deleted with a warning, and the
    // archive is downloaded whole; it never blocks the downloads of its camera.
    void unusableResumeRecord_data()
    {
        // A record consists of the archive's address, the validator and the size, one to a line.
        // Each row spoils one of these.
        QTest::addColumn<QByteArray>("validator");
        QTest::addColumn<QByteArray>("size"); // empty: the old two-line layout
        QTest::addColumn<QString>("reason");
        // The size of 100000 is larger than the 100 bytes already there, so the size check has no
        // objection and the validator must be the reason for the refusal.
        QTest::newRow("CR in the validator")
            << QByteArray("\"a\rb\"") << QByteArray("100000") << "no header can carry";
        // The length is given because a NUL would otherwise end the text: quote, a, NUL, b, quote
        // make 5 bytes.
        QTest::newRow("NUL in the validator")
            << QByteArray("\"a\0b\"", 5) << QByteArray("100000") << "no header can carry";
        // The record claims an archive of 10 bytes while 100 are already on disk.
        QTest::newRow("size smaller than the partial archive")
            << QByteArray("\"a\"") << QByteArray("10") << "does not fit the partial file";
        QTest::newRow("an earlier version's layout")
            << QByteArray("\"a\"") << QByteArray() << "not laid out as this version";
    }

    void unusableResumeRecord()
    {
        QFETCH(QByteArray, validator);
        QFETCH(QByteArray, size);
        QFETCH(QString, reason);
        fillShare({"123.zip"});
        const QByteArray address =
            (m_server->baseUrl() + downloadPath(QStringLiteral("123.zip"))).toUtf8();
        // These are the true first 100 bytes of the archive, so that a resume would even succeed.
        // What shows that it was not tried is the absence of a Range field, checked at the end.
        QVERIFY(writeFile(out() + QStringLiteral("/123.zip"),
                          contentOf(fixture(QStringLiteral("deflate.zip"))).left(100)));
        // The address is put together as the client does it, so that the record is about this very
        // archive and a row fails on its own spoiled line. An empty size leaves the third line out
        // altogether.
        QVERIFY(writeFile(out() + QStringLiteral("/123.zip.lumatra-resume"),
                          address + '\n' + validator + '\n' + (size.isEmpty() ? "" : size + '\n')));
        m_server->clearRequests();
        const LogCapture log;

        Remote remote(out());
        QVERIFY(remote.downloadSerial(123));
        QCOMPARE(tree(out()), QStringList({"first.txt", "sub", "sub/second.txt"}));
        const QStringList warnings = log.messages(level::warn);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(reason), qPrintable(warnings[0]));
        for (const LoggedRequest &request : m_server->requests())
            QVERIFY(!request.header("Range"));
    }

    void downloadIntoAFolderThatIsGone()
    {
        fillShare({"123.zip"});
        const LogCapture log;
        Remote remote(out());
        // The constructor would have created the folder; setting it afterwards does not, so the
        // listing succeeds and the first attempt to write the archive is what fails.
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

    // A full volume is reported with the system's reason, and the partial
    // archive is deleted (every other failed transfer keeps it): it could
    // never be completed there, and it would hold the room other files need.
    void fullDiskDeletesThePartialArchive()
    {
#ifdef Q_OS_LINUX
        const QString small = out() + QStringLiteral("/small");
        QVERIFY(QDir().mkpath(small));
        QProcess mount;
        // A file system of 1 MiB gives a volume that can really be filled. Mounting needs rights
        // that many test runs lack, so a failed mount skips the test instead of failing it.
        mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", small});
        if (!mount.waitForFinished(30000) || mount.exitStatus() != QProcess::NormalExit ||
            mount.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a 1 MiB file system here: ") +
                             QString::fromLocal8Bit(mount.readAllStandardError()).trimmed() +
                             mount.errorString()));
        // Declared ahead of the log capture and the Remote, so it runs after both are destroyed.
        // If the volume is still busy, the lazy form detaches it anyway; the temporary folder
        // around it can then be deleted by the next init().
        const auto unmount = qScopeGuard([&small] {
            if (QProcess::execute(QStringLiteral("umount"), {small}) != 0)
                QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), small});
        });
        QVERIFY(writeFile(small + QStringLiteral("/first.txt"), "installed"));
        // Larger than the volume, and never unpacked.
        QVERIFY(writeFile(m_server->root() + QStringLiteral("/123.zip"),
                          QByteArray(3 * 1024 * 1024, 'z')));
        const LogCapture log;

        Remote remote(small);
        try {
            remote.downloadSerial(123);
            QFAIL("no error");
        } catch (const lumatra_swir::serials::Error &error) {
            const QString text = QString::fromUtf8(error.what());
            QVERIFY2(text.startsWith(QStringLiteral("Cannot write the archive ")) &&
                         text.contains(QStringLiteral("No space left on device")),
                     error.what());
        }
        // Neither the partial archive nor a resume record is left, and the room they took is free
        // again.
        QCOMPARE(tree(small), QStringList{"first.txt"});
        QCOMPARE(contentOf(small + QStringLiteral("/first.txt")), QByteArray("installed"));
        QCOMPARE(log.messages(level::err).size(), 1);
        QVERIFY2(log.messages(level::err).at(0).contains(QStringLiteral("No space left on device")),
                 qPrintable(log.messages(level::err).at(0)));
#else
        QSKIP("mounts a 1 MiB file system, which the test does on Linux only");
#endif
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
        // The link stands exactly where the archive is to be written. For the dangling one,
        // writing through it would create the file "missing" outside, which the comparison of the
        // outside folder's tree would show.
        QVERIFY(QFile::link(outside.filePath(linkTarget), out() + QStringLiteral("/123.zip")));

        Remote remote(out());
        QCOMPARE(remote.downloadSerial(123), DownloadResults(123, deflateNames));
        QCOMPARE(tree(outside.path()), QStringList({"file", "folder"}));
        QCOMPARE(contentOf(outside.filePath(QStringLiteral("file"))), QByteArray("untouched"));
        // The link itself is gone as well: it was replaced by the archive, which is removed after
        // the install.
        QCOMPARE(tree(out()), QStringList({"first.txt", "sub", "sub/second.txt"}));
#else
        QSKIP("needs symbolic links");
#endif
    }

    void downloadUntrustedCertificate()
    {
        if (lumatra_swir::testsupport::runningUnderWine())
            QSKIP("Wine's Schannel accepts any certificate when it checks it on its own");
        fillShare({"123.zip"});
        TestServer::Options options;
        options.untrusted = true;
        TestServer untrusted(options);
        QVERIFY(QFile::copy(fixture("deflate.zip"), untrusted.root() + QStringLiteral("/123.zip")));
        const LogCapture log;

        Remote remote(out());
        // Only the archive's address is changed. The listing still goes to the trusted server and
        // succeeds, so the refused certificate is met at the archive request.
        remote.download_base_url =
            untrusted.baseUrl() + QStringLiteral("/api/public/dl/") + untrusted.shareCode();
        QCOMPARE(remote.downloadSerial(123), std::nullopt);
        const QStringList errors = log.messages(level::err);
        // This failure gives no result instead of an exception, so the reason is kept in
        // downloadFailure(). The log has a general line first and then that same reason.
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors.at(0), QStringLiteral("Download failed!"));
        QCOMPARE(errors.at(1), remote.downloadFailure());
        QVERIFY2(remote.downloadFailure().contains(QStringLiteral("certificate")),
                 qPrintable(remote.downloadFailure()));
        QVERIFY(tree(out()).isEmpty());
    }

    // Answers the share server cannot give, from a canned server that takes
    // the archive requests: redirects (on the same server, and from plain
    // http to the https share server), repeated header fields and a missing
    // reason phrase in the summary.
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
        // In the first case the Location is relative and is resolved against the requested
        // address: .../123.zip becomes .../moved/123.zip in the same folder, on the same server.
        if (answers == QLatin1String("redirect")) {
            canned.answers = {
                {withLength("HTTP/1.1 301 Moved Permanently", "", "Location: moved/123.zip\r\n")},
                {withLength("HTTP/1.1 200 OK", archive, zipType)}};
        } else if (answers == QLatin1String("elsewhere")) {
            canned.answers = {
                {withLength("HTTP/1.1 302 Found", "",
                            "Location: " + m_server->baseUrl().toLatin1() + dl + "/123.zip\r\n")}};
        } else {
            // The status line ends without a reason, and the log is expected to supply "Not Found"
            // for it. The field that comes twice in different capitals is joined under its first
            // spelling as 'X-Part': '1, 2'.
            canned.answers = {{withLength("HTTP/1.1 404 ", "", "X-Part: 1\r\nx-part: 2\r\n")}};
        }
        const LogCapture log;
        Remote remote(out());
        // The listing is still answered by the share server, so the canned one sees nothing but
        // archive requests.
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
            // The request after the redirect has to carry the same two fields, next to each other
            // and in this order.
            for (const QByteArray &request : canned.requests)
                QVERIFY2(
                    request.contains("\r\nContent-Type: application/json\r\nserialno: 123\r\n"),
                    request.constData());
            QVERIFY(log.messages(level::err).isEmpty());
            return;
        }

        if (answers == QLatin1String("elsewhere")) {
            // The public share sends no secret: a redirect to another server
            // is followed, with the same header set.
            QCOMPARE(remote.downloadSerial(123), DownloadResults(123, deflateNames));
            // The canned server is asked once and not again after the redirect; the share server
            // records the listing and the redirected request.
            QCOMPARE(canned.requests.size(), 1);
            const QList<LoggedRequest> requests = m_server->requests();
            QCOMPARE(requests.size(), 2); // the listing, then the archive
            QCOMPARE(requests.at(1).path, dl + "/123.zip");
            QCOMPARE(requests.at(1).header("serialno"), std::optional<QByteArray>("123"));
            QVERIFY(log.messages(level::info)
                        .value(1)
                        .startsWith("Response from " + m_server->baseUrl() +
                                    QString::fromLatin1(dl) + "/123.zip: 200 OK {"));
            QVERIFY(log.messages(level::err).isEmpty());
            return;
        }

        QVERIFY_THROWS_EXCEPTION(ConnectionError, remote.downloadSerial(123));
        const QStringList errors = log.messages(level::err);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(log.messages(level::info).value(1),
                 "Response from " + url +
                     ": 404 Not Found {'Content-Length': '0', 'X-Part': '1, 2'}");
        QCOMPARE(errors.at(0), "Download of " + url + " failed: 404 Not Found");
        // A 404 is final: it is not tried again, and no file is created for it.
        QCOMPARE(canned.requests.size(), 1);
        QVERIFY(tree(out()).isEmpty());
    }

    // Two downloads of one Remote: "serialno" set once and updated, and all
    // four requests on one connection (no TCP and TLS handshake per request).
    void twoDownloadsOfOneRemote()
    {
        fillShare({"123.zip", "456.zip"});
        Remote remote(out());
        QVERIFY(remote.downloadSerial(123).has_value());
        QVERIFY(remote.downloadSerial(456).has_value());

        const QList<LoggedRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 4);
        QSet<int> connections;
        for (const LoggedRequest &request : requests)
            connections.insert(request.connection);
        QCOMPARE(connections.size(), 1);
        const QList<QByteArray> paths{
            listPath().toLatin1(), downloadPath(QStringLiteral("123.zip")).toLatin1(),
            listPath().toLatin1(), downloadPath(QStringLiteral("456.zip")).toLatin1()};
        // The first listing goes out before a serial is known. After that the field stays in the
        // header set, so the second listing still carries 123, and the second archive request
        // changes it to 456.
        const QList<std::optional<QByteArray>> serialno{std::nullopt, "123", "123", "456"};
        for (int i = 0; i < requests.size(); ++i) {
            QCOMPARE(requests.at(i).path, paths.at(i));
            QCOMPARE(requests.at(i).header("serialno"), serialno.at(i));
            QCOMPARE(requests.at(i).header("Content-Type"),
                     std::optional<QByteArray>("application/json"));
            // Our own headers in the order of the set, "serialno" once.
            QByteArrayList names;
            // Counts the fields by going through all of them, since looking one up by name would
            // not show that it was sent twice.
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

    // A download on a thread that is asked to stop ends while the server
    // stalls, leaving no archive behind and the installed files as they were.
    void stopOnRequest_data()
    {
        QTest::addColumn<QString>("stall"); // "listing", "head" or "body"

        QTest::newRow("the listing's answer stalls") << "listing";
        QTest::newRow("the archive's answer stalls") << "head";
        QTest::newRow("the archive's body stalls") << "body";
    }

    void stopOnRequest()
    {
        QFETCH(QString, stall);
        fillShare({"123.zip"});
        QVERIFY(writeFile(out() + QStringLiteral("/first.txt"), "installed"));
        // Far longer than the test may take: only the stop ends the download.
        ServerOverride stalled;
        stalled.pathPrefix = stall == QLatin1String("listing")
                                 ? listPath()
                                 : downloadPath(QStringLiteral("123.zip"));
        // For a stalled body, 200 of the 246 bytes arrive and then nothing for 600 s, so a partial
        // archive exists when the stop comes. In the other cases the answer does not even begin.
        if (stall == QLatin1String("body")) {
            stalled.trickleSeconds = 600;
            stalled.trickleBytes = 200;
        } else {
            stalled.delaySeconds = 600;
        }
        m_server->addOverride(stalled);

        // Written by the download thread and read here without a lock. That is sound only because
        // the reads come after wait() has confirmed that the thread ended.
        QString failure;
        bool returned = false;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            try {
                Remote remote(out());
                remote.downloadSerial(123);
                returned = true;
            } catch (const lumatra_swir::serials::Error &error) {
                failure = QString::fromUtf8(error.what());
            }
        }));
        thread->start();
        bool ended = false;
        // The wait of 60 s is much shorter than the stall of 600 s, so a thread that ends in time
        // did so because of the request to stop.
        const auto stopAndWait = [&thread, &ended] {
            thread->requestInterruption();
            ended = thread->wait(60000);
        };
        // However the test leaves, the thread is asked to stop; one that does
        // not is left running rather than destroyed (which would abort all).
        const auto cleanUp = qScopeGuard([&thread, &ended, &stopAndWait] {
            if (!ended)
                stopAndWait();
            if (!ended)
                (void)thread.release();
        });
        // The stop comes once the download has got as far as the stall.
        const int requests = stall == QLatin1String("listing") ? 1 : 2;
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().size() == requests, 60000);
        // The server records a request before the client has written anything, so the body case
        // also waits for the file to appear.
        if (stall == QLatin1String("body"))
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out() + QStringLiteral("/123.zip")), 60000);
        stopAndWait();
        QVERIFY(ended);

        QVERIFY(!returned);
        QVERIFY2(failure.contains(QStringLiteral("stopped on request")), qPrintable(failure));
        // A stop on request removes the partial archive and leaves no resume record, while a
        // broken connection keeps both for the next attempt.
        QCOMPARE(tree(out()), QStringList{"first.txt"});
        QCOMPARE(contentOf(out() + QStringLiteral("/first.txt")), QByteArray("installed"));
    }

    void killedDuringTheDownload()
    {
        fillShare({"123.zip"});
        QVERIFY(writeFile(out() + QStringLiteral("/first.txt"), "installed before"));
        QVERIFY(writeFile(out() + QStringLiteral("/sub/second.txt"), "installed before"));
        // The archive arrives slowly enough for the kill to find it half there.
        ServerOverride slow;
        slow.pathPrefix = downloadPath(QStringLiteral("123.zip"));
        slow.trickleSeconds = 600;
        // The first 200 of 246 bytes come and the rest is held back, which leaves ample time to
        // find the partial file and kill the child.
        slow.trickleBytes = 200;
        m_server->addOverride(slow);

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_WIN
        child.setProgram(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/downloadchild.exe"));
#else
        child.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/downloadchild"));
#endif
        // The child is given the folder and the serial. The address of the server reaches it
        // through the environment it inherits.
        child.setArguments({out(), QStringLiteral("123")});
        child.start();
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        // Ends the child if a check fails before the kill below; otherwise it would go on waiting
        // for the stalled server.
        const auto stopChild = qScopeGuard([&child] {
            child.kill();
            child.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out() + QStringLiteral("/123.zip")), 60000);
        // Makes sure that the child is still in the middle of its download, so that the kill
        // really interrupts something.
        QCOMPARE(child.state(), QProcess::Running);
        // A kill gives the child no chance to clean up, so what it holds and has written stays
        // behind as it is.
        child.kill();
        QVERIFY(child.waitForFinished());

        // Killed mid-transfer: the installed set is untouched.
        QCOMPARE(contentOf(out() + QStringLiteral("/first.txt")), QByteArray("installed before"));
        QCOMPARE(contentOf(out() + QStringLiteral("/sub/second.txt")),
                 QByteArray("installed before"));

        // The next download takes over the dead process's lock and partial
        // archive, and leaves nothing of either behind.
        Remote remote(out());
        // The override was spent on the child's request, so this one is answered at full speed.
        QCOMPARE(remote.downloadSerial(123), DownloadResults(123, deflateNames));
        QCOMPARE(tree(out()), QStringList({"first.txt", "sub", "sub/second.txt"}));
        QCOMPARE(contentOf(out() + QStringLiteral("/first.txt")),
                 QByteArray("first ").repeated(200));
    }

    void twoThreadsDownloadTheSameSerial()
    {
        fillShare({"123.zip"});
        // From the second round on the files are already installed, so the threads then compete in
        // replacing them and not just in creating them.
        for (int round = 0; round < 3; ++round) {
            // Each thread writes only the slots of its own index, and they are read after both
            // threads have ended, so no lock is needed.
            std::optional<DownloadResults> results[2];
            QString failures[2];
            std::unique_ptr<QThread> threads[2];
            for (int i = 0; i < 2; ++i) {
                // The index is copied because the loop goes on changing it while the thread runs;
                // the rest is captured by reference and outlives the threads' work.
                threads[i].reset(QThread::create([&, i] {
                    try {
                        // Each thread has a Remote of its own, so all they share is the output
                        // folder, and whatever order they need has to be arranged there.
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
            // Both must report the full result: the later one neither fails nor comes back without
            // a result because the other was at work.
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
