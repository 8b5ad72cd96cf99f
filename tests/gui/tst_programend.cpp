// Closing the window while a task runs: what the program does before the
// process ends (MainWindow::endTasks, called by run() after the loop).
#include "correctionarchive.h"
#include "installsetup.h"
#include "support/logcapture.h"
#include "support/testfiles.h"

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/gui/mainwindow.h"
#include "lumatra_swir/gui/messagebox.h"
#include "lumatra_swir/gui/mutableserialwidget.h"
#include "lumatra_swir/gui/scanresults.h"
#include "olvix/testseam/fakebus.h"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using lumatra_swir::gui::MainWindow;
using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::LogCapture;
using lumatra_swir::testsupport::ServerOverride;
using lumatra_swir::testsupport::tree;
using lumatra_swir::testsupport::writeFile;
using namespace std::chrono_literals;

class TestProgramEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_setup.start(); }
    void init();
    void cleanup();

    // The order matters: once the first has run, no guard of this process
    // starts again, which the download does not need.
    void closingDuringTheEnumerationWaitsForTheParameterFile();
    void closingDuringADownloadLeavesNothingBehind();

private:
    InstallSetup m_setup;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<MainWindow> m_window;
};

void TestProgramEnd::init()
{
    m_setup.reset();
    lumatra_swir::gui::connected_serials.clear();
    lumatra_swir::gui::server_serials.clear();
    m_log = std::make_unique<LogCapture>();
    // The results of a stopped task may still raise a box; none waits for a
    // click.
    lumatra_swir::gui::MessageBox::startAnswering();
    m_window = std::make_unique<MainWindow>(QStringList{QStringLiteral("lumatra-swir-calib")});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestProgramEnd::cleanup()
{
    // Whatever a failed case left running ends before the window goes.
    if (m_window)
        m_window->endTasks(0ms, 30s);
    QCoreApplication::sendPostedEvents();
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    lumatra_swir::gui::MessageBox::stopAnswering();
    if (QTest::currentTestFailed() && m_log)
        m_log->print();
    m_log.reset();
}

void TestProgramEnd::closingDuringTheEnumerationWaitsForTheParameterFile()
{
    const QString param_ini =
        m_setup.programData() + QStringLiteral("/olvix/dk7_genicam_param.ini");
    const QByteArray original = "[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\nOther=x\r\n\r\n";
    QVERIFY(writeFile(param_ini, original));

    // The SDK takes its time over the first camera.
    olvix::testseam::FakeBus bus;
    bus.cameras = {1001};
    std::atomic<bool> enumerating{false};
    QSemaphore proceed;
    bus.onOpenAttempt = [&] {
        if (!enumerating.exchange(true))
            proceed.acquire();
    };

    QTest::mouseClick(m_window->scan_button, Qt::LeftButton);
    QTRY_VERIFY(enumerating.load());
    QVERIFY(contentOf(param_ini).contains("SuppressWarnOnMissingCorrection=1"));
    m_window->close();

    // While the SDK is busy the key holds "1", and the program says it cannot
    // end yet rather than leaving it so.
    QVERIFY(!m_window->endTasks(200ms, 0ms));
    QVERIFY(contentOf(param_ini).contains("SuppressWarnOnMissingCorrection=1"));

    std::thread sdk([&proceed] {
        std::this_thread::sleep_for(300ms);
        proceed.release();
    });
    const bool ended = m_window->endTasks(30s, 30s);
    sdk.join();
    QVERIFY(ended);
    QCOMPARE(contentOf(param_ini), original);
}

void TestProgramEnd::closingDuringADownloadLeavesNothingBehind()
{
    constexpr quint64 serial = 1002;
    correctionarchive::write(m_setup.server().root(), serial);
    const QString folder = lumatra_swir::core::correctionDataDirectory(m_setup.programData());
    // An installed set from before: it must stay as it is.
    for (const QString &name : correctionarchive::entryNames(serial))
        QVERIFY(writeFile(folder + QLatin1Char('/') + name, "installed before\n"));
    const QStringList before = tree(folder);

    // The archive arrives slowly, a few bytes at a time.
    ServerOverride slow;
    slow.pathPrefix = QStringLiteral("/api/public/dl/");
    slow.trickleSeconds = 0.2;
    slow.trickleBytes = 16;
    m_setup.server().addOverride(slow);

    m_window->downloadClicked({serial});
    const QString archive = folder + QStringLiteral("/%1.zip").arg(serial);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(archive), 20000);
    m_window->close();

    QVERIFY(m_window->endTasks(1s, 10s));
    QCOMPARE(tree(folder), before);
    for (const QString &name : correctionarchive::entryNames(serial))
        QCOMPARE(contentOf(folder + QLatin1Char('/') + name), QByteArray("installed before\n"));

    // A window that is still there takes the stopped download's report as
    // that of a cancelled one.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->threads.isEmpty(), 10000);
    const QLayout *rows = m_window->mutable_serials->downloads_layout;
    QCOMPARE(rows->count(), 2);
    const QString row = qobject_cast<QLabel *>(rows->itemAt(1)->widget())->text();
    QVERIFY2(
        row.startsWith(QStringLiteral("Download failed for Serial Number: %1\n").arg(serial)) &&
            row.endsWith(QStringLiteral(" was stopped on request; the partial archive is "
                                        "deleted")),
        qPrintable(row));
    QVERIFY(m_window->cancel_button->isHidden());
    QCOMPARE(m_log->messages(spdlog::level::warn, QStringLiteral("Download cancelled")),
             QStringList{QStringLiteral("Download cancelled")});
}

QTEST_MAIN(TestProgramEnd)
#include "tst_programend.moc"
