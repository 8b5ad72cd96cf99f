// The file-server client's parts that need no server: API address, argument
// check, request headers and remote addresses.

#include "clienttesting.h"

#include "lumatra_swir/client/fileserverclient.h"
#include "lumatra_swir/client/remoteaddress.h"

#include <QTest>

using namespace lumatra_swir::client;
using clienttesting::thrown;

// Checks the client's text handling without any network traffic: the API address built from a base
// address, trimming of arguments, the request header list and the encoding of remote paths. Qt
// Test calls each _data() slot to fill a table and then runs the slot of the same name once per
// row; the remaining slots carry their values inline. No slot connects or logs in, so the header
// tests set the token by hand. Refused input is expected to surface as InvalidArgumentError,
// caught through thrown().
class TestClientHelpers : public QObject
{
    Q_OBJECT

private slots:
    void apiUrl_data();
    void apiUrl();
    void requireString_data();
    void requireString();
    void requireStringAbsent();
    void constructorDerivesEndpoints();
    void standardHeaders();
    void headersWithExtras();
    void remoteAddressEncodesComponents_data();
    void remoteAddressEncodesComponents();
    void remoteAddressRefusesUncleanPaths_data();
    void remoteAddressRefusesUncleanPaths();
};

void TestClientHelpers::apiUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "https://fs.example"
                           << "https://fs.example/api";
    QTest::newRow("one slash") << "https://fs.example/"
                               << "https://fs.example/api";
    QTest::newRow("several slashes") << "https://fs.example///"
                                     << "https://fs.example/api";
    QTest::newRow("ends in /api") << "https://fs.example/api"
                                  << "https://fs.example/api";
    // Trailing slashes have to go before the ending is examined; otherwise "/api//" would not be
    // recognised and would end up as "/api/api".
    QTest::newRow("/api/ with slashes") << "https://fs.example/api//"
                                        << "https://fs.example/api";
    // The ending is matched with its letter case, so "/API" counts as an ordinary base path and
    // gets "/api" appended.
    QTest::newRow("capital API") << "https://fs.example/API"
                                 << "https://fs.example/API/api";
    QTest::newRow("base path") << "http://h:8080/fb"
                               << "http://h:8080/fb/api";
    // Only a whole path component counts: "myapi" ends in the letters "api" but not in "/api".
    QTest::newRow("api inside a word") << "https://h/myapi"
                                       << "https://h/myapi/api";
}

void TestClientHelpers::apiUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(get_api_url(url), expected);
}

void TestClientHelpers::requireString_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unchanged") << "docs/a.txt"
                               << "docs/a.txt";
    QTest::newRow("blanks") << "  docs/a.txt  "
                            << "docs/a.txt";
    // Only the ends are trimmed; the blank inside "docs/a b" is part of the name and stays.
    QTest::newRow("tabs and line breaks") << "\t\r\ndocs/a b\n\t"
                                          << "docs/a b";
    // An empty or all-blank value is accepted and returned empty. Only an absent value is refused,
    // as requireStringAbsent() shows.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("all blank") << " \t\n "
                               << "";
}

void TestClientHelpers::requireString()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(require_string(value, QStringLiteral("path")), expected);
}

void TestClientHelpers::requireStringAbsent()
{
    for (const QString &name :
         {QStringLiteral("local path"), QStringLiteral("remote path"), QStringLiteral("path")}) {
        const auto error =
            thrown<InvalidArgumentError>([&] { require_string(std::nullopt, name); });
        // QVERIFY leaves the slot when nothing was thrown, so the message below is read only from
        // an error that exists.
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("the %1 is required").arg(name));
    }
}

void TestClientHelpers::constructorDerivesEndpoints()
{
    const FileServerClient fs(QStringLiteral("https://fs.example/"));
    QCOMPARE(fs.api_url, QStringLiteral("https://fs.example/api"));
    QCOMPARE(fs.login_api_url, QStringLiteral("https://fs.example/api/login"));
    // The member names and the paths do not correspond: resources_api_url ends in "tus", while
    // files_api_url is the one ending in "resources".
    QCOMPARE(fs.resources_api_url, QStringLiteral("https://fs.example/api/tus"));
    QCOMPARE(fs.raw_api_url, QStringLiteral("https://fs.example/api/raw"));
    QCOMPARE(fs.files_api_url, QStringLiteral("https://fs.example/api/resources"));
    QCOMPARE(fs.username, QString());
    QCOMPARE(fs.password, QString());
    QCOMPARE(fs.insecure, false);
    QCOMPARE(fs.certificate, QString());
    // A new client holds no token at all, which differs from holding an empty one.
    QVERIFY(!fs.token);

    const FileServerClient full(QStringLiteral("https://h"), QStringLiteral("u"),
                                QStringLiteral("p"), true, QStringLiteral("/etc/ca.pem"));
    QCOMPARE(full.username, QStringLiteral("u"));
    QCOMPARE(full.password, QStringLiteral("p"));
    QCOMPARE(full.insecure, true);
    QCOMPARE(full.certificate, QStringLiteral("/etc/ca.pem"));
}

void TestClientHelpers::standardHeaders()
{
    FileServerClient fs(QStringLiteral("https://fs.example"));
    fs.token = QStringLiteral("aaa.bbb.ccc");
    // Headers is an ordered list of pairs, so this comparison covers the order as well as the
    // values. The token appears twice, bare in X-Auth and after "Bearer " in Authorization.
    const Headers expected{
        {"X-Auth", "aaa.bbb.ccc"},
        {"Authorization", "Bearer aaa.bbb.ccc"},
        {"accept", "*/*"},
        {"accept-language", "en-GB,en"},
        {"sec-gpc", "1"},
        {"tus-resumable", "1.0.0"},
        {"Referrer-Policy", "strict-origin-when-cross-origin"},
    };
    QCOMPARE(fs.get_headers(), expected);
    // An explicitly empty list of extras must give the same result as passing none.
    QCOMPARE(fs.get_headers(Headers{}), expected);
}

void TestClientHelpers::headersWithExtras()
{
    FileServerClient fs(QStringLiteral("https://fs.example"));
    fs.token = QStringLiteral("t.o.k");
    const Headers extras{
        {"Content-Type", "application/offset+octet-stream"},
        {"Content-Length", "10485760"},
        {"Upload-Offset", "0"},
    };
    const Headers headers = fs.get_headers(extras);
    // Seven standard headers plus three extras. The extras follow the unchanged standard block in
    // the order given.
    QCOMPARE(headers.size(), 10);
    QCOMPARE(headers.mid(0, 7), fs.get_headers());
    QCOMPARE(headers.mid(7), extras);

    // Written exactly like a standard header: replaced in its place. Another
    // letter case is another header.
    const Headers replacing = fs.get_headers(Headers{{"accept", "text/plain"}, {"Accept", "x"}});
    // "accept" overwrites index 2 and adds nothing, while "Accept" is appended at index 7, so 7 +
    // 1 = 8 entries.
    QCOMPARE(replacing.size(), 8);
    QCOMPARE(replacing.at(2), std::make_pair(QByteArray("accept"), QByteArray("text/plain")));
    QCOMPARE(replacing.at(7), std::make_pair(QByteArray("Accept"), QByteArray("x")));
}

// Each component between slashes is percent-encoded by itself, and the slashes stay as separators.
void TestClientHelpers::remoteAddressEncodesComponents_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << "docs/a.txt" << QByteArray("https://h/api/tus/docs/a.txt");
    QTest::newRow("blank") << "my docs/a b.txt"
                           << QByteArray("https://h/api/tus/my%20docs/a%20b.txt");
    // Left bare, "?" would start the query and "#" the fragment, cutting the file name off the
    // path.
    QTest::newRow("question mark") << "what?.txt" << QByteArray("https://h/api/tus/what%3F.txt");
    QTest::newRow("number sign") << "#1.txt" << QByteArray("https://h/api/tus/%231.txt");
    // The percent sign itself becomes %25, so a name containing one is not mistaken for an escape
    // sequence.
    QTest::newRow("percent") << "100%.txt" << QByteArray("https://h/api/tus/100%25.txt");
    // Escapes are taken from the UTF-8 bytes: "ü" is C3 BC, "ß" is C3 9F and U+65E5 is E6 97 A5.
    QTest::newRow("non-ASCII") << QStringLiteral("Grü\u00dfe/\u65e5.txt")
                               << QByteArray("https://h/api/tus/Gr%C3%BC%C3%9Fe/%E6%97%A5.txt");
    QTest::newRow("plus stays") << "a+b.txt" << QByteArray("https://h/api/tus/a%2Bb.txt");
    QTest::newRow("empty") << "" << QByteArray("https://h/api/tus/");
    // A single trailing slash is kept; two of them are refused in the table further down.
    QTest::newRow("trailing slash") << "dir/" << QByteArray("https://h/api/tus/dir/");
    // Dots matter only when "." or ".." is the entire component, so names that merely begin or end
    // with dots pass unchanged.
    QTest::newRow("dots inside names")
        << "..a/b..c/.d" << QByteArray("https://h/api/tus/..a/b..c/.d");
}

void TestClientHelpers::remoteAddressEncodesComponents()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);
    const QUrl address = remoteAddress(QStringLiteral("https://h/api/tus"), path);
    QVERIFY(address.isValid());
    // The encoded form is compared because QUrl's readable form may show some escapes decoded and
    // hide a difference.
    QCOMPARE(address.toEncoded(), expected);
}

void TestClientHelpers::remoteAddressRefusesUncleanPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("parent") << "../resources/x";
    QTest::newRow("parent inside") << "a/../../raw/x";
    // This one would stay below the endpoint when resolved, yet it is refused too: a "." component
    // is not accepted anywhere.
    QTest::newRow("current") << "a/./b";
    QTest::newRow("alone") << "..";
    // Servers answer these with a redirect to another path.
    QTest::newRow("empty inside") << "docs//old.txt";
    // A leading slash makes the first component empty, so remote paths have to be given relative
    // to the endpoint.
    QTest::newRow("empty first") << "/docs";
    QTest::newRow("two slashes at the end") << "docs//";
}

void TestClientHelpers::remoteAddressRefusesUncleanPaths()
{
    QFETCH(QString, path);
    QVERIFY(thrown<InvalidArgumentError>(
        [&] { remoteAddress(QStringLiteral("https://h/api/tus"), path); }));
}

// The guiless main creates a QCoreApplication, so the suite runs without a display.
QTEST_GUILESS_MAIN(TestClientHelpers)
#include "tst_clienthelpers.moc"
