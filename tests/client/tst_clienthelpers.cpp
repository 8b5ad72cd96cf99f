// The file-server client's parts that need no server: API address, argument
// check, request headers, remote addresses and the console with its progress
// bars.

#include "clienttesting.h"

#include "lumatra_swir/client/console.h"
#include "lumatra_swir/client/consoleprogressbar.h"
#include "lumatra_swir/client/fileserverclient.h"
#include "lumatra_swir/client/remoteaddress.h"

#include <QTest>

#include <memory>

using namespace lumatra_swir::client;
using clienttesting::thrown;

namespace {

// Enough of a terminal to replay what the console writes: printable text,
// "\r", "\n", cursor up ("ESC[nA"), erase below ("ESC[J").
class Screen
{
public:
    void feed(const QByteArray &bytes)
    {
        const QString text = QString::fromLocal8Bit(bytes);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\x1b')) {
                qsizetype end = i + 2;
                while (end < text.size() && !text.at(end).isLetter())
                    ++end;
                const QString argument = text.mid(i + 2, end - i - 2);
                const QChar command = text.at(end);
                if (command == QLatin1Char('A'))
                    m_row = std::max(0, m_row - (argument.isEmpty() ? 1 : argument.toInt()));
                else if (command == QLatin1Char('J')) {
                    line().truncate(m_column);
                    while (m_rows.size() > m_row + 1)
                        m_rows.removeLast();
                }
                i = end;
            } else if (c == QLatin1Char('\r')) {
                m_column = 0;
            } else if (c == QLatin1Char('\n')) {
                ++m_row;
                m_column = 0;
                line();
            } else {
                QString &current = line();
                if (current.size() <= m_column)
                    current.resize(m_column + 1, QLatin1Char(' '));
                current[m_column++] = c;
            }
        }
    }
    QStringList rows() const
    {
        QStringList result = m_rows;
        while (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        return result;
    }

private:
    QString &line()
    {
        while (m_rows.size() <= m_row)
            m_rows.append(QString());
        return m_rows[m_row];
    }

    QStringList m_rows;
    int m_row = 0;
    int m_column = 0;
};

} // namespace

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
    void scaledAmounts_data();
    void scaledAmounts();
    void barLineFitsTheWidth_data();
    void barLineFitsTheWidth();
    void concurrentBarsAndLinesDoNotGarble();
    void barsWithoutCursorMovesShowFinalLinesOnly();
    void hiddenBarDrawsNothing();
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
    QTest::newRow("/api/ with slashes") << "https://fs.example/api//"
                                        << "https://fs.example/api";
    QTest::newRow("capital API") << "https://fs.example/API"
                                 << "https://fs.example/API/api";
    QTest::newRow("base path") << "http://h:8080/fb"
                               << "http://h:8080/fb/api";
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
    QTest::newRow("tabs and line breaks") << "\t\r\ndocs/a b\n\t"
                                          << "docs/a b";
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
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("the %1 is required").arg(name));
    }
}

void TestClientHelpers::constructorDerivesEndpoints()
{
    const FileServerClient fs(QStringLiteral("https://fs.example/"));
    QCOMPARE(fs.api_url, QStringLiteral("https://fs.example/api"));
    QCOMPARE(fs.login_api_url, QStringLiteral("https://fs.example/api/login"));
    QCOMPARE(fs.resources_api_url, QStringLiteral("https://fs.example/api/tus"));
    QCOMPARE(fs.raw_api_url, QStringLiteral("https://fs.example/api/raw"));
    QCOMPARE(fs.files_api_url, QStringLiteral("https://fs.example/api/resources"));
    QCOMPARE(fs.username, QString());
    QCOMPARE(fs.password, QString());
    QCOMPARE(fs.insecure, false);
    QCOMPARE(fs.certificate, QString());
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
    QCOMPARE(headers.size(), 10);
    QCOMPARE(headers.mid(0, 7), fs.get_headers());
    QCOMPARE(headers.mid(7), extras);

    // Written exactly like a standard header: replaced in its place. Another
    // letter case is another header.
    const Headers replacing = fs.get_headers(Headers{{"accept", "text/plain"}, {"Accept", "x"}});
    QCOMPARE(replacing.size(), 8);
    QCOMPARE(replacing.at(2), std::make_pair(QByteArray("accept"), QByteArray("text/plain")));
    QCOMPARE(replacing.at(7), std::make_pair(QByteArray("Accept"), QByteArray("x")));
}

void TestClientHelpers::remoteAddressEncodesComponents_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << "docs/a.txt" << QByteArray("https://h/api/tus/docs/a.txt");
    QTest::newRow("blank") << "my docs/a b.txt"
                           << QByteArray("https://h/api/tus/my%20docs/a%20b.txt");
    QTest::newRow("question mark") << "what?.txt" << QByteArray("https://h/api/tus/what%3F.txt");
    QTest::newRow("number sign") << "#1.txt" << QByteArray("https://h/api/tus/%231.txt");
    QTest::newRow("percent") << "100%.txt" << QByteArray("https://h/api/tus/100%25.txt");
    QTest::newRow("non-ASCII") << QStringLiteral("Grü\u00dfe/\u65e5.txt")
                               << QByteArray("https://h/api/tus/Gr%C3%BC%C3%9Fe/%E6%97%A5.txt");
    QTest::newRow("plus stays") << "a+b.txt" << QByteArray("https://h/api/tus/a%2Bb.txt");
    QTest::newRow("empty") << "" << QByteArray("https://h/api/tus/");
    QTest::newRow("trailing slash") << "dir/" << QByteArray("https://h/api/tus/dir/");
    QTest::newRow("dots inside names")
        << "..a/b..c/.d" << QByteArray("https://h/api/tus/..a/b..c/.d");
}

void TestClientHelpers::remoteAddressEncodesComponents()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);
    const QUrl address = remoteAddress(QStringLiteral("https://h/api/tus"), path);
    QVERIFY(address.isValid());
    QCOMPARE(address.toEncoded(), expected);
}

void TestClientHelpers::remoteAddressRefusesUncleanPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("parent") << "../resources/x";
    QTest::newRow("parent inside") << "a/../../raw/x";
    QTest::newRow("current") << "a/./b";
    QTest::newRow("alone") << "..";
    // Servers answer these with a redirect to another path.
    QTest::newRow("empty inside") << "docs//old.txt";
    QTest::newRow("empty first") << "/docs";
    QTest::newRow("two slashes at the end") << "docs//";
}

void TestClientHelpers::remoteAddressRefusesUncleanPaths()
{
    QFETCH(QString, path);
    QVERIFY(thrown<InvalidArgumentError>(
        [&] { remoteAddress(QStringLiteral("https://h/api/tus"), path); }));
}

void TestClientHelpers::scaledAmounts_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 0.0 << "0 B";
    QTest::newRow("999") << 999.0 << "999 B";
    QTest::newRow("1000") << 1000.0 << "1.00 kB";
    QTest::newRow("12345") << 12345.0 << "12.3 kB";
    QTest::newRow("999499") << 999499.0 << "999 kB";
    QTest::newRow("10 MiB") << 10485760.0 << "10.5 MB";
    QTest::newRow("1 GiB") << 1073741824.0 << "1.07 GB";
    QTest::newRow("2.5e12") << 2.5e12 << "2.50 TB";
}

void TestClientHelpers::scaledAmounts()
{
    QFETCH(double, amount);
    QFETCH(QString, expected);
    QCOMPARE(ConsoleProgressBar::scaled(amount), expected);
}

void TestClientHelpers::barLineFitsTheWidth_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("columns");
    QTest::newRow("short label, wide") << "a.bin" << 120;
    QTest::newRow("short label, narrow") << "a.bin" << 40;
    QTest::newRow("long label") << QString(200, QLatin1Char('x')) + "/tail.bin" << 80;
    QTest::newRow("tiny terminal") << "some/file.bin" << 10;
}

void TestClientHelpers::barLineFitsTheWidth()
{
    QFETCH(QString, label);
    QFETCH(int, columns);
    const QString line = ConsoleProgressBar::render(label, 5242880, 10485760, 2.0, columns);
    QVERIFY2(line.size() <= columns - 1, qPrintable(line));
    if (columns >= 60) {
        QVERIFY2(line.contains(QStringLiteral(" 50%|")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("5.24 MB/10.5 MB 2.62 MB/s")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("tail.bin")) || line.startsWith(label),
                 qPrintable(line));
    }
}

void TestClientHelpers::concurrentBarsAndLinesDoNotGarble()
{
    Screen screen;
    Console console([&screen](const QByteArray &bytes) { screen.feed(bytes); },
                    [&screen](const QByteArray &bytes) { screen.feed(bytes); }, [] { return true; },
                    [] { return 100; });
    console.printLine(QStringLiteral("first line"));
    auto a = std::make_unique<ConsoleProgressBar>(QStringLiteral("a.bin"), 3000, true, console);
    auto b = std::make_unique<ConsoleProgressBar>(QStringLiteral("b.bin"), 2000, true, console);
    a->advance(1000);
    console.printLine(QStringLiteral("between"));
    b->advance(2000);
    b->close();
    a->advance(1000);
    console.printLine(QStringLiteral("File upload completed"));
    a->advance(1000);
    a->close();
    console.printLine(QStringLiteral("last line"));

    const QStringList rows = screen.rows();
    QCOMPARE(rows.size(), 6);
    QCOMPARE(rows.at(0), QStringLiteral("first line"));
    QCOMPARE(rows.at(1), QStringLiteral("between"));
    QVERIFY2(rows.at(2).startsWith(QStringLiteral("b.bin: 100%|")), qPrintable(rows.at(2)));
    QVERIFY2(rows.at(2).contains(QStringLiteral(" 2.00 kB/2.00 kB ")), qPrintable(rows.at(2)));
    QCOMPARE(rows.at(3), QStringLiteral("File upload completed"));
    QVERIFY2(rows.at(4).startsWith(QStringLiteral("a.bin: 100%|")), qPrintable(rows.at(4)));
    QVERIFY2(rows.at(4).contains(QStringLiteral(" 3.00 kB/3.00 kB ")), qPrintable(rows.at(4)));
    QCOMPARE(rows.at(5), QStringLiteral("last line"));
}

void TestClientHelpers::barsWithoutCursorMovesShowFinalLinesOnly()
{
    QByteArray err;
    Console console([](const QByteArray &) {}, [&err](const QByteArray &bytes) { err += bytes; },
                    [] { return false; }, [] { return 0; });
    {
        ConsoleProgressBar bar(QStringLiteral("c.bin"), 10, true, console);
        bar.advance(4);
        QCOMPARE(err, QByteArray());
        bar.advance(6);
    } // closed by its end
    QVERIFY2(err.startsWith("c.bin: 100%|"), err.constData());
    QVERIFY(err.endsWith('\n'));
    QCOMPARE(err.count('\n'), 1);
    QVERIFY(!err.contains('\x1b'));
}

void TestClientHelpers::hiddenBarDrawsNothing()
{
    QByteArray err;
    Console console([](const QByteArray &) {}, [&err](const QByteArray &bytes) { err += bytes; },
                    [] { return true; }, [] { return 80; });
    ConsoleProgressBar bar(QStringLiteral("d.bin"), 0, false, console);
    bar.advance(0);
    bar.close();
    QCOMPARE(err, QByteArray());
    QCOMPARE(bar.total(), 0);
}

QTEST_GUILESS_MAIN(TestClientHelpers)
#include "tst_clienthelpers.moc"
