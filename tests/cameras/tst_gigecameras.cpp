// Real discovery: GigE Vision cameras emulated by a third-party camera
// library, found through that library's own GenTL producer, by every way the
// program scans: the enumeration with its parameter-file guard,
// `lumatra-swir scan` and the window's Scan. Runs in a network namespace of
// its own (tests/support/innetns) and skips, saying why, where it cannot.
#include "correctionarchive.h"
#include "installsetup.h"
#include "support/gigecameras.h"
#include "support/logcapture.h"
#include "support/processoutcome.h"
#include "support/scopedenvironment.h"
#include "support/testfiles.h"

#include "lumatra_swir/gui/mainwindow.h"
#include "lumatra_swir/gui/messagebox.h"
#include "lumatra_swir/gui/mutableserialwidget.h"
#include "lumatra_swir/gui/scanresults.h"
#include "lumatra_swir/serials/connectedserials.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using lumatra_swir::gui::MainWindow;
using lumatra_swir::gui::MessageBox;
using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::finishedProcess;
using lumatra_swir::testsupport::GigECameras;
using lumatra_swir::testsupport::LogCapture;
using lumatra_swir::testsupport::ProcessOutcome;
using lumatra_swir::testsupport::ScopedEnvironment;
using lumatra_swir::testsupport::writeFile;
using Serials = QList<quint64>;

namespace {

// The guard's own form of a parameter file, so that "as before" is byte for
// byte.
const QByteArray parameters = "[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\nGain=3\r\n\r\n";

// Expected lists are written in ascending order, so the order in which the cameras were found does
// not matter.
Serials sorted(Serials serials)
{
    std::sort(serials.begin(), serials.end());
    return serials;
}

// Lines are sorted as text, not by number. That puts "1 not available" before the lines that begin
// with 21040017, as the expected lists have it.
QStringList sortedLines(const QString &text)
{
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

} // namespace

// Every test gets its own cameras, environment and log capture: init() builds them and cleanup()
// takes them down in reverse order. The installation is started once for all tests and reset
// before each of them.
class TestGigECameras : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void enumeration_data();
    void enumeration();
    void lumatraSwirScan();
    void cameraUnpluggedDuringScan();
    void windowScan();

private:
    QString olvixFolder() const { return m_setup.programData() + QStringLiteral("/olvix"); }
    QString paramIni() const { return olvixFolder() + QStringLiteral("/dk7_genicam_param.ini"); }
    void startCameras(const QStringList &serials);
    void startScan(QProcess &process, const QStringList &arguments);
    // The parameter file as before, and nothing of the guard left beside it.
    void verifyParametersRestored();

    InstallSetup m_setup;
    // Optional, so that init() can build a fresh object for each test and cleanup() can choose
    // when it is destroyed.
    std::optional<GigECameras> m_cameras;
    std::optional<ScopedEnvironment> m_environment;
    std::optional<LogCapture> m_log;
};

void TestGigECameras::initTestCase()
{
    // A skip in initTestCase() skips all the tests of the class, so none of them has to check for
    // itself whether cameras can be emulated.
    if (const QString reason = GigECameras::unavailableReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    m_setup.start();
}

void TestGigECameras::init()
{
    m_setup.reset();
    m_environment.emplace();
    // The variable has to be unset, not emptied: Transport::current() takes the simulated bus as
    // soon as it is set, even to an empty text, and no producer would be asked.
    m_environment->unset("OLVIX_SIM_CAMERAS");
    m_environment->set("GENICAM_GENTL64_PATH", QFile::encodeName(GigECameras::producerFolder()));
    QVERIFY(QDir().mkpath(olvixFolder()));
    // verifyParametersRestored() compares the file with this content after the scan.
    QVERIFY(writeFile(paramIni(), parameters));
    m_cameras.emplace();
    m_log.emplace();
}

void TestGigECameras::cleanup()
{
    // The captured log is of use only when a test failed, and it must be printed before reset()
    // destroys it.
    if (QTest::currentTestFailed() && m_log)
        m_log->print();
    m_log.reset();
    m_cameras.reset();
    m_environment.reset();
}

void TestGigECameras::startCameras(const QStringList &serials)
{
    for (const QString &serial : serials) {
        // start() returns the reason of a failure, and an empty text when the camera runs. The
        // first failure ends the loop.
        const QString failure = m_cameras->start(serial);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
}

void TestGigECameras::startScan(QProcess &process, const QStringList &arguments)
{
    // The environment is read at the time of the call, so the program sees the producer path set
    // for this test. The call does not wait for the program; callers do that with
    // finishedProcess().
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.start(QStringLiteral(LUMATRA_SWIR_EXECUTABLE), arguments);
}

void TestGigECameras::verifyParametersRestored()
{
    QCOMPARE(contentOf(paramIni()), parameters);
    // Lists every plain file in the folder, so a test that puts a file of its own there cannot use
    // this check.
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files),
             QStringList{QStringLiteral("dk7_genicam_param.ini")});
}

// A row names the cameras to emulate, whether an unusable producer is put in front of the real
// one, and the serial numbers expected in ascending order. CAM-X is started like the others but
// missing from the expected list, because only decimal serial numbers count as cameras.
void TestGigECameras::enumeration_data()
{
    QTest::addColumn<QStringList>("cameras");
    QTest::addColumn<bool>("brokenProducer");
    QTest::addColumn<Serials>("found");

    // The producer always adds its library's built-in test camera.
    const quint64 builtIn = GigECameras::builtInCamera;
    QTest::newRow("no camera") << QStringList{} << false << Serials{builtIn};
    QTest::newRow("one camera") << QStringList{"21040017"} << false << Serials{builtIn, 21040017};
    QTest::newRow("two cameras") << QStringList{"21040017", "21040099"} << false
                                 << Serials{builtIn, 21040017, 21040099};
    QTest::newRow("a serial number that is not decimal")
        << QStringList{"CAM-X", "21040017"} << false << Serials{builtIn, 21040017};
    QTest::newRow("a broken producer beside the real one")
        << QStringList{"21040017"} << true << Serials{builtIn, 21040017};
}

void TestGigECameras::enumeration()
{
    QFETCH(QStringList, cameras);
    QFETCH(bool, brokenProducer);
    QFETCH(Serials, found);

    startCameras(cameras);
    const QString broken = m_setup.programData() + QStringLiteral("/drivers/broken.cti");
    if (brokenProducer) {
        QVERIFY(QDir().mkpath(m_setup.programData() + QStringLiteral("/drivers")));
        // The name ends in .cti, so producerFiles() lists the file, but the system refuses to load
        // it as a library.
        QVERIFY(writeFile(broken, "MZ but not a library"));
        // The broken producer's folder comes first, so the real producer is reached only if the
        // scan goes on after the failure. The colon is the separator that producerFiles() expects
        // outside Windows.
        m_environment->set(
            "GENICAM_GENTL64_PATH",
            QFile::encodeName(QFileInfo(broken).path() + u':' + GigECameras::producerFolder()));
    }

    QCOMPARE(sorted(lumatra_swir::serials::connectedSerials()), found);
    verifyParametersRestored();

    // The broken producer must cause exactly one warning, and the other rows none. That includes
    // the row with CAM-X, whose omission is reported at debug level and checked separately below.
    const QStringList warnings = m_log->messages(spdlog::level::warn);
    if (brokenProducer) {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(
            warnings.first().startsWith(QStringLiteral("GenTL producer %1 left out: ").arg(broken)),
            qPrintable(warnings.first()));
    } else {
        QCOMPARE(warnings, QStringList{});
    }
    if (cameras.contains(QStringLiteral("CAM-X")))
        QVERIFY(
            !m_log->messages(spdlog::level::debug, QStringLiteral("GenTL device Aravis-Fake-CAM-X"))
                 .isEmpty());
}

void TestGigECameras::lumatraSwirScan()
{
    startCameras({QStringLiteral("21040017"), QStringLiteral("21040099")});
    // Correction data exists for 21040017 alone, so it is the one camera reported as available;
    // 21040099 and the built-in camera 1 are not.
    correctionarchive::write(m_setup.server().root(), 21040017);

    QProcess scan;
    startScan(scan, {QStringLiteral("scan")});
    const ProcessOutcome outcome = finishedProcess(scan, std::chrono::seconds(60));
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(sortedLines(outcome.out),
             (QStringList{QStringLiteral("1 not available"), QStringLiteral("21040017 available"),
                          QStringLiteral("21040099 not available")}));
    verifyParametersRestored();
}

void TestGigECameras::cameraUnpluggedDuringScan()
{
    startCameras({QStringLiteral("21040017"), QStringLiteral("21040099")});
    correctionarchive::write(m_setup.server().root(), 21040017);
    // The scan's log shows each camera as the producer reports it.
    const QString logFile = olvixFolder() + QStringLiteral("/swir-calib.log");
    // The log starts empty, so a serial number found in it below was written by this scan.
    QVERIFY(writeFile(logFile, {}));

    QProcess scan;
    startScan(scan, {QStringLiteral("-v"), QStringLiteral("scan")});
    QVERIFY(scan.waitForStarted());
    const QDeadlineTimer deadline(std::chrono::seconds(30));
    // Waits for the moment the producer reports the camera. The loop also ends after 30 seconds or
    // when the program exits, so the check behind it is what tells success from giving up, and it
    // shows the log if the camera never appeared.
    while (!contentOf(logFile).contains("camera 21040099") && !deadline.hasExpired() &&
           scan.state() == QProcess::Running)
        QTest::qWait(10);
    QVERIFY2(contentOf(logFile).contains("camera 21040099"), contentOf(logFile).constData());
    // Found, not yet opened: it goes now.
    m_cameras->kill(QStringLiteral("21040099"));

    const ProcessOutcome outcome = finishedProcess(scan, std::chrono::seconds(60));
    QCOMPARE(outcome.exitCode, 0);
    // Seen by the producer, gone when opened: listed from its device info.
    QCOMPARE(sortedLines(outcome.out),
             (QStringList{QStringLiteral("1 not available"), QStringLiteral("21040017 available"),
                          QStringLiteral("21040099 not available")}));
    // The printed list is the same as for a camera that could be opened, so only this message
    // proves that the camera was gone before the scan tried to open it.
    QVERIFY2(contentOf(logFile).contains(
                 "Camera 21040099 (GenTL device Aravis-Fake-21040099) refused read-only access"),
             contentOf(logFile).constData());
    // Only the content is compared here: swir-calib.log lies in the same folder, and
    // verifyParametersRestored() would take it for a leftover.
    QCOMPARE(contentOf(paramIni()), parameters);
}

// Runs the scan through the window, twice in the same process, so the second round also shows that
// producers which are already loaded find the same cameras again.
void TestGigECameras::windowScan()
{
    startCameras({QStringLiteral("21040017"), QStringLiteral("21040099")});
    correctionarchive::write(m_setup.server().root(), 21040017);

    // The box about 21040099 and 1, which have no data, is answered.
    MessageBox::startAnswering();
    {
        MainWindow window(QStringList{QStringLiteral("lumatra-swir-calib")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Scan, then Rescan: each on a thread of its own, the producers
        // started by the first.
        for (int round = 0; round < 2; ++round) {
            // The list outlives a scan. Without clearing it, the second round could pass on the
            // results of the first.
            lumatra_swir::gui::connected_serials.clear();
            QTest::mouseClick(window.scan_button, Qt::LeftButton);
            // The scan runs in the background, so its results are read only once both lists are
            // empty, which may take up to a minute.
            QTRY_VERIFY_WITH_TIMEOUT(window.threads.isEmpty() && window.workers.isEmpty(), 60000);
            QCOMPARE(sorted(lumatra_swir::gui::connected_serials),
                     (Serials{GigECameras::builtInCamera, 21040017, 21040099}));
            const QString shown = window.mutable_serials->found_cameras->text();
            // Both cameras must appear in the text, whether or not correction data exists for
            // them.
            QVERIFY2(shown.contains(QStringLiteral("<21040017>")) &&
                         shown.contains(QStringLiteral("<21040099>")),
                     qPrintable(shown));
            QVERIFY(window.download_button->isEnabled());
        }
    }
    // The window is gone by now, but objects handed to deleteLater() wait for an event loop, and
    // none runs here. Their deletion is therefore sent by hand before the parameter file is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MessageBox::stopAnswering();
    verifyParametersRestored();
}

QTEST_MAIN(TestGigECameras)
#include "tst_gigecameras.moc"
