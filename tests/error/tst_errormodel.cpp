/*
 * Makes one layer after another fail and checks that each failure arrives as the same Error type,
 * with the expected kind, exit status and text. The data rows hold closures; the test body runs
 * the row's closure through thrown<Error>() and examines what it caught. The rows are built before
 * init() first runs, so closures that need the temporary folder capture the test object and read
 * m_folder only when they are called.
 */
#include "lumatra_swir/client/fileserverclient.h"
#include "lumatra_swir/core/regularfile.h"
#include "lumatra_swir/error/error.h"
#include "lumatra_swir/formats/inidocument.h"
#include "lumatra_swir/http/httpsession.h"
#include "lumatra_swir/serials/serverconfig.h"
#include "lumatra_swir/serials/unzip.h"
#include "support/awaiting.h"
#include "support/scopedenvironment.h"
#include "support/testfiles.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

using lumatra_swir::Error;
using Kind = lumatra_swir::Error::Kind;

Q_DECLARE_METATYPE(std::function<void()>)

class TestErrorModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void everyLayerThrowsTheOneError_data();
    void everyLayerThrowsTheOneError();
    void sentenceAndDetail();

private:
    std::optional<QTemporaryDir> m_folder;
};

void TestErrorModel::init()
{
    // Replacing the folder deletes the previous one, so a file such as 7.zip never carries over
    // into the next row.
    m_folder.emplace();
    QVERIFY(m_folder->isValid());
}

void TestErrorModel::everyLayerThrowsTheOneError_data()
{
    QTest::addColumn<std::function<void()>>("action");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("exitStatus");

    // The closure is wrapped explicitly because the type streamed into a row must be exactly the
    // column's type, which a bare lambda is not.
    QTest::newRow("formats: a key outside any section") << std::function<void()>([] {
        lumatra_swir::formats::IniDocument::parse("a=1\n", QStringLiteral("x.ini"));
    }) << Kind::Input << 1;
    QTest::newRow("serials: a share code that cannot be used") << std::function<void()>([] {
        lumatra_swir::testsupport::ScopedEnvironment environment;
        environment.set("LUMATRA_SHARE_CODE", "no");
        lumatra_swir::serials::serverConfig();
    }) << Kind::Usage << 2;
    QTest::newRow("serials: not a ZIP archive") << std::function<void()>([this] {
        const QString path = m_folder->filePath(QStringLiteral("7.zip"));
        // A failed QVERIFY leaves only this closure; the test body then also finds no Error and
        // fails.
        QVERIFY(lumatra_swir::testsupport::writeFile(path, "not a zip"));
        lumatra_swir::serials::unzip(path, 7);
    }) << Kind::Input << 1;
    QTest::newRow("core: a folder where a file is read") << std::function<void()>([this] {
        QFile file;
        lumatra_swir::core::openRegularFile(file, m_folder->path());
    }) << Kind::FileSystem << 1;
    QTest::newRow("http: nobody listens") << std::function<void()>([] {
        quint16 port = 0;
        {
            // Port 0 lets the system pick a free port. The probe closes at the end of its block,
            // so the request below meets a port where nobody listens.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        lumatra_swir::testsupport::ScopedEnvironment environment;
        // With a proxy set on the test machine, the request could be answered by the proxy instead
        // of being refused.
        lumatra_swir::testsupport::clearProxyEnvironment(environment);
        lumatra_swir::http::HttpSession session;
        lumatra_swir::http::HttpRequest request;
        request.address = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
        lumatra_swir::testsupport::await(session.send(std::move(request)));
    }) << Kind::Network << 1;
    QTest::newRow("client: a request before the log-in") << std::function<void()>([] {
        // Nothing logs in first. The expected kind is Usage, whereas a failed connection to port 1
        // would count as Network.
        lumatra_swir::client::FileServerClient fs(QStringLiteral("https://127.0.0.1:1"),
                                                  QStringLiteral("alice"),
                                                  QStringLiteral("secret"));
        lumatra_swir::testsupport::await(fs.exists(QStringLiteral("a.txt")));
    }) << Kind::Usage << 2;
}

// Whatever layer fails, the window and both command lines catch one type,
// show its message and, on a command line, end with the status its kind
// calls for.
void TestErrorModel::everyLayerThrowsTheOneError()
{
    QFETCH(std::function<void()>, action);
    QFETCH(Kind, kind);
    QFETCH(int, exitStatus);
    // Caught as the program's one root error.
    const std::optional<Error> error = lumatra_swir::testsupport::thrown<Error>(action);
    // An empty result means that no Error was thrown; the test must stop here, before the
    // dereferences below.
    QVERIFY(error);
    QCOMPARE(error->kind(), kind);
    QCOMPARE(lumatra_swir::exitStatus(*error), exitStatus);
    QVERIFY(!error->message().isEmpty());
    QCOMPARE(lumatra_swir::shownText(*error), error->message());
    QCOMPARE(QString::fromUtf8(error->what()), error->message());
}

void TestErrorModel::sentenceAndDetail()
{
    // The umlaut shows that what() carries UTF-8, and the detail is joined to the sentence with a
    // colon and a blank.
    const Error error(Kind::FileSystem, QStringLiteral("Cannot write C:\\Daten\\ä.txt"),
                      QStringLiteral("Zugriff verweigert"));
    QCOMPARE(error.message(), QStringLiteral("Cannot write C:\\Daten\\ä.txt: Zugriff verweigert"));
    QCOMPARE(QString::fromUtf8(error.what()), error.message());
    // An exception that is not an Error is shown by its what() text alone.
    QCOMPARE(lumatra_swir::shownText(std::runtime_error("plain")), QStringLiteral("plain"));
}

QTEST_GUILESS_MAIN(TestErrorModel)
#include "tst_errormodel.moc"
