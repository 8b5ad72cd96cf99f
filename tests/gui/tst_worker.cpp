// The background tasks against the HTTPS test server and the simulated
// cameras, each run to its end in the test's thread.
#include "correctionarchive.h"
#include "installsetup.h"
#include "lumatra_swir/core/datadirectory.h"
#include "support/logcapture.h"
#include "support/testfiles.h"
#include "support/testserver.h"

#include "lumatra_swir/core/render.h"
#include "lumatra_swir/gui/scanresults.h"
#include "lumatra_swir/gui/worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>
#include <utility>

using lumatra_swir::core::DownloadResults;
using lumatra_swir::gui::Worker;
using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::LogCapture;
using lumatra_swir::testsupport::LoggedRequest;
using lumatra_swir::testsupport::ServerOverride;
using lumatra_swir::testsupport::writeFile;
using Serials = QList<quint64>;

namespace {

// Builds the results that a run without failures should deliver for these serials: each one is
// merged with the entry names of its archive, in the order of the list. Callers pass the serials
// as requested, such as {333, 111}.
DownloadResults installed(const Serials &serials)
{
    DownloadResults results;
    for (const quint64 serial : serials)
        results.merge(serial, correctionarchive::entryNames(serial));
    return results;
}

} // namespace

// Qt Test calls init() and cleanup() around every data row, so the rows share only m_setup,
// started once in initTestCase() and reset for each row.
class TestWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void download_data();
    void download();
    void progress_data();
    void progress();
    void cancel();
    void scan_data();
    void scan();

private:
    QString correctionFolder() const;
    QString parameterFile() const;
    QString archivePath(quint64 serial);

    InstallSetup m_setup;
    // Holds a capture only between init() and cleanup(); the tests read the messages of their own
    // run from it.
    std::unique_ptr<LogCapture> m_log;
};

void TestWorker::initTestCase()
{
    m_setup.start();
}

void TestWorker::init()
{
    m_setup.reset();
    // 99 is in no expected list, so scan() can tell a list that was replaced, even by an empty
    // one, from a list that was left alone.
    lumatra_swir::gui::connected_serials = {99};
    lumatra_swir::gui::server_serials = {99};
    // Each row needs a new capture: the tests check the first message and count warnings and
    // errors, which records of an earlier row would upset.
    m_log = std::make_unique<LogCapture>();
}

// Also runs after a failed init(), when there may be no capture yet; hence the test of m_log
// before printing.
void TestWorker::cleanup()
{
    // The program's own account of what went wrong.
    if (QTest::currentTestFailed() && m_log)
        m_log->print();
    m_log.reset();
}

QString TestWorker::correctionFolder() const
{
    return lumatra_swir::core::correctionDataDirectory(m_setup.programData());
}

QString TestWorker::parameterFile() const
{
    return lumatra_swir::core::joinPath(
        m_setup.programData(), {QStringLiteral("olvix"), QStringLiteral("dk7_genicam_param.ini")});
}

// "offered" are the archives put on the server, "dropped" the ones whose connection it breaks. An
// empty "fails" means that failed_downloads must not be emitted at all.
void TestWorker::download_data()
{
    QTest::addColumn<Serials>("offered");
    QTest::addColumn<Serials>("requested");
    QTest::addColumn<Serials>("dropped");
    QTest::addColumn<DownloadResults>("expected");
    QTest::addColumn<Serials>("fails");

    QTest::newRow("empty list") << Serials{111} << Serials{} << Serials{} << DownloadResults()
                                << Serials{};
    QTest::newRow("two serials in request order")
        << Serials{111, 222, 333} << Serials{333, 111} << Serials{} << installed({333, 111})
        << Serials{};
    // Asking twice is not reduced to one: the second pass appends the names again, so an archive
    // with two entries would give a list of four.
    QTest::newRow("a serial twice: its names twice")
        << Serials{111} << Serials{111, 111} << Serials{}
        << DownloadResults(111,
                           correctionarchive::entryNames(111) + correctionarchive::entryNames(111))
        << Serials{};
    // Neither serial is on the server. They stand in descending order, so a sorted list of
    // failures would not match.
    QTest::newRow("every download fails")
        << Serials{111} << Serials{6, 5} << Serials{} << DownloadResults() << Serials{6, 5};
    QTest::newRow("a connection error on the first still downloads the second")
        << Serials{111, 222} << Serials{111, 222} << Serials{111} << installed({222})
        << Serials{111};
}

// Calls Worker::download() directly. Worker and receiver live in the same thread, so the lambdas
// run during the call and everything has been delivered when it returns.
void TestWorker::download()
{
    QFETCH(Serials, offered);
    QFETCH(Serials, requested);
    QFETCH(Serials, dropped);
    QFETCH(DownloadResults, expected);
    QFETCH(Serials, fails);

    for (const quint64 serial : offered)
        correctionarchive::write(m_setup.server().root(), serial);
    for (const quint64 serial : dropped) {
        ServerOverride drop;
        drop.pathPrefix = QStringLiteral("/api/public/dl/%1/%2.zip")
                              .arg(m_setup.server().shareCode())
                              .arg(serial);
        drop.drop = true;
        drop.times = 0;
        m_setup.server().addOverride(drop);
    }

    Worker worker(requested);
    // Records every emission, so the comparison below shows the order of the two signals and also
    // that neither came twice.
    QStringList signalOrder;
    DownloadResults delivered;
    Serials failed;
    connect(&worker, &Worker::download_finished, this, [&](const DownloadResults &results) {
        signalOrder.append(QStringLiteral("download_finished"));
        delivered = results;
    });
    connect(&worker, &Worker::failed_downloads, this, [&](const QList<quint64> &list) {
        signalOrder.append(QStringLiteral("failed_downloads"));
        failed = list;
    });
    worker.download();

    QStringList expectedSignals{QStringLiteral("download_finished")};
    if (!fails.isEmpty())
        expectedSignals.append(QStringLiteral("failed_downloads"));
    QCOMPARE(signalOrder, expectedSignals);
    QCOMPARE(delivered, expected);
    QCOMPARE(failed, fails);

    // What the map names is on disk, and no archive is left behind.
    for (const auto &[serial, names] : expected.entries()) {
        for (const QString &name : names) {
            QCOMPARE(contentOf(correctionFolder() + QLatin1Char('/') + name),
                     correctionarchive::content(serial, name));
        }
    }
    // Holds for the failing rows too. If nothing was installed and the folder does not exist,
    // entryList() gives an empty list as well.
    QCOMPARE(QDir(correctionFolder()).entryList({QStringLiteral("*.zip")}), QStringList{});

    const QStringList info = m_log->messages(spdlog::level::info);
    QCOMPARE(info.first(),
             QStringLiteral("download ...: ") + lumatra_swir::core::render::list(requested));
    // Expected in every row: a run that installed nothing still reports its empty map.
    QVERIFY(info.contains(QStringLiteral("download succeeds: ") +
                          lumatra_swir::core::render::map(expected)));
    // Compares two truth values: the failure line must be there when a serial failed and must be
    // absent when none did.
    QCOMPARE(info.contains(QStringLiteral("download failed for: ") +
                           lumatra_swir::core::render::list(fails)),
             !fails.isEmpty());
    QStringList warnings;
    for (const quint64 serial : fails)
        warnings.append(QStringLiteral("Download <%1> failed!").arg(serial));
    QCOMPARE(m_log->messages(spdlog::level::warn, QStringLiteral("Download <")), warnings);
    // Only a broken connection counts here. The row with 6 and 5, which the server merely does not
    // have, must log no such error.
    QCOMPARE(m_log->messages(spdlog::level::err, QStringLiteral("Connection issue: ")).size(),
             dropped.size());
}

// Serves cancel() twice: as the prefix that slows down 222, and as the path to look for in the
// server's log of requests for 333.
QString TestWorker::archivePath(quint64 serial)
{
    return QStringLiteral("/api/public/dl/%1/%2.zip").arg(m_setup.server().shareCode()).arg(serial);
}

void TestWorker::progress_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::newRow("size announced") << false;
    QTest::newRow("size unknown (chunked)") << true;
}

void TestWorker::progress()
{
    QFETCH(bool, chunked);
    const Serials requested{111, 222};
    // The size of each archive as written to the server's folder, the reference for the last count
    // and for the announced total.
    QHash<quint64, qint64> sizes;
    for (const quint64 serial : requested)
        sizes.insert(serial,
                     QFileInfo(correctionarchive::write(m_setup.server().root(), serial)).size());
    // The archives arrive in pieces, so that there is more than one count.
    ServerOverride pieces;
    pieces.pathPrefix = QStringLiteral("/api/public/dl/");
    pieces.trickleSeconds = 0.01;
    // An archive of 640 bytes, for example, would go out in ten pieces, 0.01 seconds apart.
    pieces.trickleBytes = 64;
    pieces.chunked = chunked;
    // The one override has to serve both requests, since the paths of 111 and 222 share its
    // prefix.
    pieces.times = 0;
    m_setup.server().addOverride(pieces);

    Worker worker(requested);
    QStringList events;
    QHash<quint64, QList<std::pair<qint64, qint64>>> counts;
    connect(&worker, &Worker::download_progress, this,
            [&](quint64 serial, qint64 received, qint64 expected) {
                const QString event = QStringLiteral("progress %1").arg(serial);
                // A run of counts is one event.
                if (events.isEmpty() || events.last() != event)
                    events.append(event);
                // Unlike the events, the counts are kept one by one, for the checks of their
                // course below.
                counts[serial].append({received, expected});
            });
    connect(&worker, &Worker::unpacking, this,
            [&](quint64 serial) { events.append(QStringLiteral("unpacking %1").arg(serial)); });
    connect(&worker, &Worker::download_finished, this,
            [&] { events.append(QStringLiteral("download_finished")); });
    worker.download();

    // Fixes that the archives are handled one after the other: 111 is unpacked before the first
    // count of 222. A count that came after its unpacking would show up as an extra event.
    QCOMPARE(events, (QStringList{"progress 111", "unpacking 111", "progress 222", "unpacking 222",
                                  "download_finished"}));
    for (const quint64 serial : requested) {
        // The events compared above prove at least one count for each serial, so last() has an
        // element to return.
        const QList<std::pair<qint64, qint64>> &seen = counts.value(serial);
        // The last count is the whole archive, and the counts never go back.
        QCOMPARE(seen.last().first, sizes.value(serial));
        // Equal neighbours are allowed: 64, 64, 128 passes, while 128, 64 fails.
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY(seen.at(i - 1).first <= seen.at(i).first);
        // Without an announced size the worker reports -1 as the expected total, with every count
        // and not just the first.
        for (const auto &[received, expected] : seen)
            QCOMPARE(expected, chunked ? -1 : sizes.value(serial));
    }
}

void TestWorker::cancel()
{
    for (const quint64 serial : {111, 222, 333})
        correctionarchive::write(m_setup.server().root(), serial);
    // 222 would take minutes to arrive; 111 comes at once.
    ServerOverride slow;
    slow.pathPrefix = archivePath(222);
    slow.trickleSeconds = 0.5;
    // Four bytes every half second make 8 bytes a second, so a single KiB takes about two minutes.
    slow.trickleBytes = 4;
    m_setup.server().addOverride(slow);

    // In a thread of its own, as in the program: only such a thread can be
    // asked to stop.
    auto worker = std::make_unique<Worker>(Serials{111, 222, 333});
    QThread thread;
    worker->moveToThread(&thread);
    connect(&thread, &QThread::started, worker.get(), &Worker::download);
    // The QThread object belongs to the test's thread, so without a direct connection quit() would
    // wait for that thread's event loop. Called directly, it takes effect once download() has
    // returned.
    connect(worker.get(), &Worker::download_finished, &thread, &QThread::quit,
            Qt::DirectConnection);
    // Covers a check that fails and leaves the function early: destroying a QThread that still
    // runs aborts the program. Declared after the thread, the guard runs before the thread's
    // destructor. The interruption comes first, because quit() alone does not end a download in
    // progress.
    const auto stopThread = qScopeGuard([&thread] {
        thread.requestInterruption();
        thread.quit();
        thread.wait();
    });
    bool arriving = false;
    // Optional, so that a signal that never came differs from one that delivered empty results.
    std::optional<DownloadResults> delivered;
    Serials failed;
    // With this as context the lambda is queued to the test's thread, so the variables need no
    // lock. Waiting for received > 0 places the stop in the middle of the archive, not before its
    // first byte.
    connect(worker.get(), &Worker::download_progress, this,
            [&](quint64 serial, qint64 received) { arriving = serial == 222 && received > 0; });
    connect(worker.get(), &Worker::download_finished, this,
            [&](const DownloadResults &results) { delivered = results; });
    connect(worker.get(), &Worker::failed_downloads, this,
            [&](const QList<quint64> &list) { failed = list; });
    thread.start();

    QTRY_VERIFY_WITH_TIMEOUT(arriving, 30000);
    thread.requestInterruption();
    // Both conditions are needed: the thread can be finished while its last queued signal has yet
    // to be delivered here.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished() && !failed.isEmpty(), 30000);

    // What was installed before the stop is a result; the serial that was
    // arriving and the one never started are failures.
    QCOMPARE(delivered, std::optional<DownloadResults>(installed({111})));
    QCOMPARE(failed, (Serials{222, 333}));
    QCOMPARE(m_log->messages(spdlog::level::warn, QStringLiteral("Download cancelled")),
             QStringList{QStringLiteral("Download cancelled")});
    // The "<" in the prefix keeps "Download cancelled" out, leaving one warning for each serial
    // that was not installed.
    QCOMPARE(m_log->messages(spdlog::level::warn, QStringLiteral("Download <")),
             (QStringList{QStringLiteral("Download <222> failed!"),
                          QStringLiteral("Download <333> failed!")}));
    // The warning for 333 would look the same had it been requested; only the server's log shows
    // that it was not.
    for (const LoggedRequest &request : m_setup.server().requests())
        QVERIFY2(request.path != archivePath(333).toUtf8(), "333 was asked for after the stop");
    // Hidden files are included so that a partial file under a dot name would be noticed too.
    QStringList files = QDir(correctionFolder()).entryList(QDir::Files | QDir::Hidden);
    // Sorted by character code, so entryNames() has to return its names in that order as well.
    files.sort();
    QCOMPARE(files, correctionarchive::entryNames(111));
}

void TestWorker::scan_data()
{
    QTest::addColumn<QString>("cameras");
    QTest::addColumn<QByteArray>("parameterFileText");
    QTest::addColumn<bool>("brokenListing"); // a listing that is not valid JSON
    QTest::addColumn<Serials>("connected");
    QTest::addColumn<Serials>("server");
    QTest::addColumn<QStringList>("errorPrefixes");

    const QByteArray brokenIni = "SuppressWarnOnMissingCorrection=1\n"; // key before any section
    // 1001 is only connected, 1003 only on the server and 1002 both, so swapped or merged lists
    // would not match.
    QTest::newRow("cameras, then the listing")
        << "1001, 1002" << QByteArray() << false << Serials{1001, 1002} << Serials{1002, 1003}
        << QStringList{};
    QTest::newRow("listing throws") << "1001" << QByteArray() << true << Serials{1001} << Serials{}
                                    << QStringList{"Server listing failed: "};
    QTest::newRow("enumeration throws")
        << "1001" << brokenIni << false << Serials{} << Serials{1002, 1003}
        << QStringList{"Camera scan failed: "};
    // A failed camera scan must not keep the listing from being tried: both errors are expected
    // from the same run.
    QTest::newRow("both throw") << "1001" << brokenIni << true << Serials{} << Serials{}
                                << QStringList{"Camera scan failed: ", "Server listing failed: "};
}

void TestWorker::scan()
{
    QFETCH(QString, cameras);
    QFETCH(QByteArray, parameterFileText);
    QFETCH(bool, brokenListing);
    QFETCH(Serials, connected);
    QFETCH(Serials, server);
    QFETCH(QStringList, errorPrefixes);

    for (const quint64 serial : {1002, 1003})
        correctionarchive::write(m_setup.server().root(), serial);
    if (brokenListing) {
        ServerOverride broken;
        broken.pathPrefix = QStringLiteral("/api/public/share/");
        // Cut off inside the array, so the request itself succeeds and the failure comes from
        // parsing the answer.
        broken.body = "{\"items\": [";
        broken.contentType = "application/json";
        m_setup.server().addOverride(broken);
    }
    // Set in every row, so none inherits the cameras of the row before.
    qputenv("OLVIX_SIM_CAMERAS", cameras.toUtf8());

    Worker worker;
    // A null text means that no file is written; an empty one that is not null would create an
    // empty file.
    if (!parameterFileText.isNull())
        QVERIFY(writeFile(parameterFile(), parameterFileText));
    int finished = 0;
    // Runs inside scan(), in the same thread. If the mutex were still held, lock() would hang the
    // test, while tryLock() just reports it.
    connect(&worker, &Worker::finished, this, [&] {
        ++finished;
        // Published before the signal, with the lock already released.
        QVERIFY(lumatra_swir::gui::scan_mutex.tryLock());
        lumatra_swir::gui::scan_mutex.unlock();
    });
    worker.scan();

    // Exactly one signal, also when one or both of the steps throw.
    QCOMPARE(finished, 1);
    QCOMPARE(lumatra_swir::gui::connected_serials, connected);
    QCOMPARE(lumatra_swir::gui::server_serials, server);
    QVERIFY(lumatra_swir::gui::scan_mutex.tryLock());
    lumatra_swir::gui::scan_mutex.unlock();

    for (const QString &prefix : errorPrefixes) {
        const QStringList found = m_log->messages(spdlog::level::err, prefix);
        QCOMPARE(found.size(), 1);
    }
    // The reasons, for the window to show.
    QCOMPARE(lumatra_swir::gui::camera_scan_failure.isEmpty(),
             !errorPrefixes.contains(QStringLiteral("Camera scan failed: ")));
    QCOMPARE(lumatra_swir::gui::listing_failure.isEmpty(),
             !errorPrefixes.contains(QStringLiteral("Server listing failed: ")));
    // Messages of all levels in the order they were recorded, so that an index tells what came
    // first.
    QStringList messages;
    for (const LogCapture::Record &record : m_log->records())
        messages.append(record.message);
    QCOMPARE(messages.first(), QStringLiteral("scan ..."));
    // The cameras are enumerated before the server is asked.
    const auto firstWith = [&](const QString &prefix) {
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (messages.at(i).startsWith(prefix))
                return i;
        }
        // The cast gives both return statements the same type, which the lambda's deduced return
        // type requires.
        return qsizetype(-1);
    };
    // Checked on its own because a missing message has index -1, which would pass the comparison
    // below. A missing request fails there by itself, as no index is less than -1.
    QVERIFY(firstWith(QStringLiteral("param_ini: ")) >= 0);
    QVERIFY(firstWith(QStringLiteral("param_ini: ")) <
            firstWith(QStringLiteral("Try Request to ")));
}

// Creates a QCoreApplication, so no display is needed; its event handling delivers the queued
// signals in cancel().
QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
