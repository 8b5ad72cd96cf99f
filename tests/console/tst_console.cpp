// The command-line programs' console: lines, messages and progress bars that
// share a terminal without garbling each other, and the bars' own lines.

#include "lumatra_swir/console/console.h"
#include "lumatra_swir/console/consoleprogressbar.h"
#include "support/terminalscreen.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace lumatra_swir::console;
using lumatra_swir::testsupport::TerminalScreen;

// Checks the console and its bars against captured output, so no real terminal is needed. The
// table tests call the static functions scaled and render directly; the others build a Console
// from four callbacks: a byte sink for lines, one for bars, whether the cursor can move, and the
// width in columns. Bars get that console on construction and draw through it as advance, close or
// their destruction move them on. The console is declared before its bars, so that it is destroyed
// after them.
class TestConsole : public QObject
{
    Q_OBJECT

private slots:
    void scaledAmounts_data();
    void scaledAmounts();
    void barLineFitsTheWidth_data();
    void barLineFitsTheWidth();
    void unknownTotal();
    void concurrentBarsAndLinesDoNotGarble();
    void messagesGoAboveTheBars();
    void barsWithoutCursorMovesShowFinalLinesOnly();
    void hiddenBarDrawsNothing();
    void redrawsAreSpacedOut();
};

void TestConsole::scaledAmounts_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("expected");
    // Below 1000 the count is shown whole. From there on three significant digits are kept, so the
    // decimals shrink as the number grows: 1.00, 12.3, 999.
    QTest::newRow("zero") << 0.0 << "0 B";
    QTest::newRow("999") << 999.0 << "999 B";
    QTest::newRow("1000") << 1000.0 << "1.00 kB";
    QTest::newRow("12345") << 12345.0 << "12.3 kB";
    QTest::newRow("999499") << 999499.0 << "999 kB";
    // Units are powers of 1000, not 1024: 10485760 / 1000000 is 10.48576, shown as 10.5 MB.
    QTest::newRow("10 MiB") << 10485760.0 << "10.5 MB";
    QTest::newRow("1 GiB") << 1073741824.0 << "1.07 GB";
    QTest::newRow("2.5e12") << 2.5e12 << "2.50 TB";
}

void TestConsole::scaledAmounts()
{
    QFETCH(double, amount);
    QFETCH(QString, expected);
    QCOMPARE(ConsoleProgressBar::scaled(amount), expected);
}

void TestConsole::barLineFitsTheWidth_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("columns");
    QTest::newRow("short label, wide") << "a.bin" << 120;
    QTest::newRow("short label, narrow") << "a.bin" << 40;
    // 209 characters for 80 columns: the label has to be shortened, and its end, the file name,
    // must survive.
    QTest::newRow("long label") << QString(200, QLatin1Char('x')) + "/tail.bin" << 80;
    QTest::newRow("tiny terminal") << "some/file.bin" << 10;
}

void TestConsole::barLineFitsTheWidth()
{
    QFETCH(QString, label);
    QFETCH(int, columns);
    // Half of 10485760 bytes in 2 seconds: 50%, 5.24 MB done and 2621440 bytes a second, shown as
    // 2.62 MB/s.
    const QString line = ConsoleProgressBar::render(label, 5242880, 10485760, 2.0, columns);
    // One column stays free, so 80 columns allow 79 characters. A full row could make the terminal
    // wrap, and a redraw would then start on the wrong row.
    QVERIFY2(line.size() <= columns - 1, qPrintable(line));
    // Narrower lines may drop parts, so only their width is checked.
    if (columns >= 60) {
        QVERIFY2(line.contains(QStringLiteral(" 50%|")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("5.24 MB/10.5 MB 2.62 MB/s")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("tail.bin")) || line.startsWith(label),
                 qPrintable(line));
    }
}

void TestConsole::unknownTotal()
{
    // A download without a length: no percentage or bar until the end, which
    // tells the total.
    QByteArray err;
    Console console([](const QByteArray &) {}, [&err](const QByteArray &bytes) { err += bytes; },
                    [] { return false; }, [] { return 100; });
    // A total of -1 means unknown. The question mark is padded to three places, the width of 100,
    // so the bar does not shift.
    const QString running =
        ConsoleProgressBar::render(QStringLiteral("21040017"), 1500000, -1, 1.0, 100);
    QVERIFY2(running.startsWith(QStringLiteral("21040017:   ?%|...")), qPrintable(running));
    QVERIFY2(running.endsWith(QStringLiteral("| 1.50 MB/? 1.50 MB/s")), qPrintable(running));

    // Closing turns the bytes received into the total: 2000 of 2000, hence 100%. Without cursor
    // moves nothing is drawn earlier, so err starts with that final line.
    ConsoleProgressBar bar(QStringLiteral("21040017"), -1, true, console);
    bar.advance(2000);
    bar.close();
    QCOMPARE(bar.total(), 2000);
    QVERIFY2(err.startsWith("21040017: 100%|#"), err.constData());
    QVERIFY2(err.contains(" 2.00 kB/2.00 kB "), err.constData());
}

void TestConsole::concurrentBarsAndLinesDoNotGarble()
{
    TerminalScreen screen;
    // Both sinks feed one screen, as when both streams share a terminal.
    Console console([&screen](const QByteArray &bytes) { screen.feed(bytes); },
                    [&screen](const QByteArray &bytes) { screen.feed(bytes); }, [] { return true; },
                    [] { return 100; });
    console.printLine(QStringLiteral("first line"));
    auto a = std::make_unique<ConsoleProgressBar>(QStringLiteral("a.bin"), 3000, true, console);
    auto b = std::make_unique<ConsoleProgressBar>(QStringLiteral("b.bin"), 2000, true, console);
    a->advance(1000);
    console.printLine(QStringLiteral("between"));
    b->advance(2000);
    // A finished bar becomes an ordinary row above the live ones. b ends first and so lands above
    // a, though a was created first.
    b->close();
    a->advance(1000);
    console.printLine(QStringLiteral("File upload completed"));
    a->advance(1000);
    a->close();
    console.printLine(QStringLiteral("last line"));

    const QStringList rows = screen.rows();
    // Four printed lines and two final bars; one row more would be the remains of a redraw.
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

void TestConsole::messagesGoAboveTheBars()
{
    TerminalScreen screen;
    Console console([&screen](const QByteArray &bytes) { screen.feed(bytes); },
                    [&screen](const QByteArray &bytes) { screen.feed(bytes); }, [] { return true; },
                    [] { return 100; });
    // Messages bring their own line end; CR LF and LF alone both give one row.
    console.printMessage(QStringLiteral("lumatra-swir: before\r\n"));
    auto bar =
        std::make_unique<ConsoleProgressBar>(QStringLiteral("21040017"), 1000, true, console);
    bar->advance(500);
    console.printMessage(QStringLiteral("lumatra-swir: during\n"));
    bar->advance(500);
    // Destroying the bar without calling close must leave its final line too.
    bar.reset();

    const QStringList rows = screen.rows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0), QStringLiteral("lumatra-swir: before"));
    QCOMPARE(rows.at(1), QStringLiteral("lumatra-swir: during"));
    QVERIFY2(rows.at(2).startsWith(QStringLiteral("21040017: 100%|")), qPrintable(rows.at(2)));
}

void TestConsole::barsWithoutCursorMovesShowFinalLinesOnly()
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
    // No escape sequence and a single line end, so the output also reads well in a log file.
    QVERIFY(!err.contains('\x1b'));
}

void TestConsole::hiddenBarDrawsNothing()
{
    QByteArray err;
    Console console([](const QByteArray &) {}, [&err](const QByteArray &bytes) { err += bytes; },
                    [] { return true; }, [] { return 80; });
    // Cursor moves are allowed here, so the silence comes from the false flag alone. The total of
    // 0 also has to pass without a division by zero.
    ConsoleProgressBar bar(QStringLiteral("d.bin"), 0, false, console);
    bar.advance(0);
    bar.close();
    QCOMPARE(err, QByteArray());
    QCOMPARE(bar.total(), 0);
}

void TestConsole::redrawsAreSpacedOut()
{
    // A download reports every few kilobytes; the terminal gets a fraction.
    int writes = 0;
    Console console([](const QByteArray &) {}, [&writes](const QByteArray &) { ++writes; },
                    [] { return true; }, [] { return 80; });
    QElapsedTimer clock;
    // Started before the bar exists and read after it is gone, so the time covers all its writes.
    clock.start();
    {
        ConsoleProgressBar bar(QStringLiteral("big.bin"), 100000, true, console);
        for (int i = 0; i < 100000; ++i)
            bar.advance(1);
    }
    // Drawn when it appears and when it ends, and once per interval between.
    const qint64 intervals = clock.elapsed() / ConsoleProgressBar::redrawInterval.count();
    // The division rounds down, so one more write is allowed besides the first and the last. If
    // less than one interval passes, 100000 advances may cause at most 3 writes.
    QVERIFY2(writes <= intervals + 3, qPrintable(QString::number(writes)));
}

QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
