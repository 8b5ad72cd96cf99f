/*
 * Compares the text that CustomFormatterFile makes of a log record with exact expected strings.
 * formatRecord builds the record by hand and formats it straight into a buffer, so no logger, sink
 * or file takes part. localTime supplies a fixed instant, which makes the stamps predictable. The
 * tests then vary one thing at a time: level, milliseconds, line breaks in the message, or the
 * form of the source path.
 */
#include "lumatra_swir/core/customformatterfile.h"

#include <QTest>

#include <spdlog/details/log_msg.h>

#include <chrono>
#include <ctime>

using lumatra_swir::core::CustomFormatterFile;

namespace {

// A fixed local time: 2024-05-17 09:41:07 plus `millis`.
spdlog::log_clock::time_point localTime(int millis)
{
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 4 means May.
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 17;
    tm.tm_hour = 9;
    tm.tm_min = 41;
    tm.tm_sec = 7;
    // A negative value lets mktime work out whether daylight saving applies; a fixed 0 or 1 could
    // shift the hour in some time zones. Since the stamp is local time too, the expected text is
    // the same in each zone.
    tm.tm_isdst = -1;
    return spdlog::log_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

// The defaults give the "(remote.cpp:42)" ending that the level rows expect. The record refers to
// message and file without copying them, so both must live until format returns.
QString formatRecord(spdlog::level::level_enum level, const char *message,
                     spdlog::log_clock::time_point time, const char *file = "/src/app/remote.cpp",
                     int line = 42)
{
    spdlog::details::log_msg msg(time, spdlog::source_loc{file, line, "f"}, "lumatra", level,
                                 message);
    spdlog::memory_buf_t out;
    CustomFormatterFile formatter;
    formatter.format(msg, out);
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

} // namespace

class TestLogFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Level names are set flush right in eight columns: CRITICAL fills them, INFO gets four spaces
    // in front. The source position follows from warning upwards, not for debug and info.
    void layoutPerLevel_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("expected");
        const QString stamp = QStringLiteral("[2024-05-17 09:41:07,305]");
        QTest::newRow("debug") << int(spdlog::level::debug)
                               << stamp + QStringLiteral("[   DEBUG] scan ...");
        QTest::newRow("info") << int(spdlog::level::info)
                              << stamp + QStringLiteral("[    INFO] scan ...");
        QTest::newRow("warning") << int(spdlog::level::warn)
                                 << stamp + QStringLiteral("[ WARNING] scan ... (remote.cpp:42)");
        QTest::newRow("error") << int(spdlog::level::err)
                               << stamp + QStringLiteral("[   ERROR] scan ... (remote.cpp:42)");
        QTest::newRow("critical") << int(spdlog::level::critical)
                                  << stamp + QStringLiteral("[CRITICAL] scan ... (remote.cpp:42)");
        // Trace has no layout of its own, so stamp, level and source are all left out.
        QTest::newRow("outside the five: bare message")
            << int(spdlog::level::trace) << QStringLiteral("scan ...");
    }
    void layoutPerLevel()
    {
        QFETCH(int, level);
        QFETCH(QString, expected);
        QCOMPARE(
            formatRecord(static_cast<spdlog::level::level_enum>(level), "scan ...", localTime(305)),
            expected);
    }

    void millisecondsArePaddedAndTruncated_data()
    {
        QTest::addColumn<int>("millis");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("5 ms after a full second") << 5 << QStringLiteral(",005]");
        QTest::newRow("full second") << 0 << QStringLiteral(",000]");
        QTest::newRow("last millisecond") << 999 << QStringLiteral(":07,999]");
    }
    void millisecondsArePaddedAndTruncated()
    {
        QFETCH(int, millis);
        // For 999 the time is 999.9 ms past the second; rounding would give 1000 and spill into
        // second 08, while the row expects ":07,999]".
        QFETCH(QString, stamp);
        // 0.9 ms more must not round up.
        const auto time = localTime(millis) + std::chrono::microseconds(900);
        const QString line = formatRecord(spdlog::level::info, "x", time);
        QVERIFY2(line.startsWith(QStringLiteral("[2024-05-17 09:41")), qPrintable(line));
        // section returns the text before the first bracket, without the bracket itself, so the
        // expected ",005]" is cut to ",005" first.
        QVERIFY2(line.section(QLatin1Char(']'), 0, 0).endsWith(stamp.chopped(1)), qPrintable(line));
    }

    // Line breaks stay as they are and the prefix is not repeated; the source position comes once,
    // after the last line.
    void multiLineMessageKeepsItsLines()
    {
        const QString line =
            formatRecord(spdlog::level::err, "first\nsecond\nthird", localTime(1), "a.cpp", 7);
        QCOMPARE(line, QStringLiteral("[2024-05-17 09:41:07,001][   ERROR] first\nsecond\nthird "
                                      "(a.cpp:7)"));
    }

    // Both separators count on whichever platform the test runs, and the last one of either kind
    // decides where the base name starts.
    void sourceFileBaseName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("posix") << QStringLiteral("/home/dev/src/gui/worker.cpp")
                               << QStringLiteral(" (worker.cpp:42)");
        QTest::newRow("windows") << QStringLiteral("C:\\dev\\src\\gui\\worker.cpp")
                                 << QStringLiteral(" (worker.cpp:42)");
        QTest::newRow("mixed") << QStringLiteral("C:\\dev/src\\gui/worker.cpp")
                               << QStringLiteral(" (worker.cpp:42)");
        QTest::newRow("bare") << QStringLiteral("worker.cpp") << QStringLiteral(" (worker.cpp:42)");
    }
    void sourceFileBaseName()
    {
        QFETCH(QString, file);
        QFETCH(QString, suffix);
        const QByteArray path = file.toUtf8();
        const QString line =
            formatRecord(spdlog::level::warn, "w", localTime(0), path.constData(), 42);
        QVERIFY2(line.endsWith(suffix), qPrintable(line));
    }

    void tableCoversTheFiveLevels()
    {
        QCOMPARE(CustomFormatterFile::FORMATS.size(), std::size_t(5));
        // Info and warning lie on either side of the border where the source position begins to be
        // printed.
        QVERIFY(!CustomFormatterFile::FORMATS.at(spdlog::level::info).withSource);
        QVERIFY(CustomFormatterFile::FORMATS.at(spdlog::level::warn).withSource);
    }
};

QTEST_APPLESS_MAIN(TestLogFormat)
#include "tst_logformat.moc"
