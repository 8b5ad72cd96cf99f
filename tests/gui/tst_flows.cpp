// The user's workflow on the main window, driven by clicks, against the HTTPS
// test server and the simulated cameras; every message box is answered.
#include "correctionarchive.h"
#include "installsetup.h"
#include "support/logcapture.h"
#include "support/testfiles.h"

#include "BusyIndicator/busyindicator.h"
#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/gui/downloadprogress.h"
#include "lumatra_swir/gui/mainwindow.h"
#include "lumatra_swir/gui/messagebox.h"
#include "lumatra_swir/gui/mutableserialwidget.h"
#include "lumatra_swir/gui/scanresults.h"
#include "lumatra_swir/gui/worker.h"
#include "lumatra_swir/serials/seriallock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

using lumatra_swir::gui::DownloadProgress;
using lumatra_swir::gui::MainWindow;
using lumatra_swir::gui::MessageBox;
using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::LogCapture;
using lumatra_swir::testsupport::LoggedRequest;
using lumatra_swir::testsupport::ServerOverride;
using lumatra_swir::testsupport::tree;
using lumatra_swir::testsupport::writeFile;
using Serials = QList<quint64>;

namespace {

// The download button carries this text once a download has installed at least one camera's data.
// The cases compare it exactly, so the dots and the trailing space count.
const QString moreInformation = QStringLiteral("More Information: install on offline PC ... ");

QString succeeded(quint64 serial)
{
    return QStringLiteral("Download succeeded for Serial Number: %1").arg(serial);
}

// A failed row: its first line as the window has always shown it, then, when given, why.
QString failed(quint64 serial, const QString &reason = {})
{
    // The optional reason follows after a line break, so failed(8001, "stopped") gives "Download
    // failed for Serial Number: 8001", a newline and "stopped". cancelDownload() cuts real rows at
    // that same line break to make them comparable.
    const QString row = QStringLiteral("Download failed for Serial Number: %1").arg(serial);
    return reason.isEmpty() ? row : row + QLatin1Char('\n') + reason;
}

// Serves as the reason passed to failed() for a camera whose archive the server does not list. It
// is compared with the row character by character, so it has to follow the window's wording
// exactly.
QString notOffered(quint64 serial)
{
    return QStringLiteral("Serial Number: <%1> is not in available!").arg(serial);
}

// The user reads each of the next `count` boxes and clicks OK.
void answerOk(qsizetype count)
{
    // The answers must be queued before the click that raises the boxes. A count of 0 queues
    // nothing, which suits cases that expect no box.
    for (qsizetype i = 0; i < count; ++i)
        MessageBox::setNextAnswer(QMessageBox::Ok);
}

// The list of raised boxes grows during a case and is not emptied by reading it, so the result
// covers all boxes so far, not just those of the last click.
QStringList raisedTitles()
{
    QStringList titles;
    for (const MessageBox::Raised &box : MessageBox::raised())
        titles.append(box.title);
    return titles;
}

} // namespace

// Qt Test runs the private slots as test cases. A slot ending in _data supplies the rows for the
// slot of the same name, and init() and cleanup() run around each row, so every row gets a fresh
// window and log while m_setup is shared by all of them.
class TestFlows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void busyStateDuringScan();
    void serverUnreachable_data();
    void serverUnreachable();
    void downloadFlow_data();
    void downloadFlow();
    void rescanDuringDownload();
    void cancelDownload_data();
    void cancelDownload();
    void deploymentNoteEveryTime();
    void rescanReplacesFoundCamerasLabel();
    void finishedTasksAreDestroyed();
    void folderCannotBeCreated_data();
    void folderCannotBeCreated();

private:
    QString correctionFolder() const;
    // The environment belongs to the whole process and outlives a case, which is why init() sets
    // it back to an empty list. A case may change it between two clicks to simulate cameras being
    // plugged in or removed.
    void useCameras(const QString &cameras) { qputenv("OLVIX_SIM_CAMERAS", cameras.toUtf8()); }
    void offer(const Serials &serials);
    // Click, then wait until every task has ended and no box is open.
    void clickAndWait(QPushButton *button);
    void waitUntilIdle();
    QStringList rowTexts() const;
    QStringList rowColours() const;
    QList<DownloadProgress *> visibleBars() const;

    // Started once in initTestCase() and reset before each row. It provides the test server and
    // the program data folder in which the correction files land.
    InstallSetup m_setup;
    // Declared before the window so that the window is destroyed first, because members go in
    // reverse order. cleanup() keeps the same order by hand.
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<MainWindow> m_window;
};

void TestFlows::initTestCase()
{
    m_setup.start();
}

void TestFlows::init()
{
    // The reset comes before the window is built, so that the window never sees folders or
    // settings of the previous row.
    m_setup.reset();
    useCameras({});
    // These two lists are globals of the GUI code, not members of the window. A new window alone
    // would not clear them, and serials found in one row would leak into the next.
    lumatra_swir::gui::connected_serials.clear();
    lumatra_swir::gui::server_serials.clear();

    // The capture exists before the window does, so messages logged while the window is being
    // constructed are kept as well.
    m_log = std::make_unique<LogCapture>();
    // No box is shown: each takes the answer a case queues for it.
    MessageBox::startAnswering();
    m_window = std::make_unique<MainWindow>(QStringList{QStringLiteral("lumatra-swir-calib")});
    // The window has to be really shown: isVisible() on a child widget is false while its window
    // is hidden, and the cases check the spinner, the cancel button and the progress bars that
    // way.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestFlows::cleanup()
{
    // Tasks still running after a failed check must finish before their window goes away. A
    // timeout in here returns only from the helper, so the rest of the clean-up still runs.
    waitUntilIdle();
    m_window.reset();
    // Objects released with deleteLater() are normally destroyed by the event loop, which may not
    // turn again before the next row. Delivering the deferred deletions here destroys them while
    // the message box answers and the log capture are still in place.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MessageBox::stopAnswering();
    // The program's own account of what went wrong.
    if (QTest::currentTestFailed() && m_log)
        m_log->print();
    // Released last, after the window's destruction and the printing above, both of which may
    // still need it.
    m_log.reset();
}

QString TestFlows::correctionFolder() const
{
    return lumatra_swir::core::correctionDataDirectory(m_setup.programData());
}

void TestFlows::offer(const Serials &serials)
{
    // The archives go into the server's root folder, so a serial that is not passed here is one
    // for which the server has no data. Cases use that to provoke the warning after a scan.
    for (const quint64 serial : serials)
        correctionarchive::write(m_setup.server().root(), serial);
}

void TestFlows::clickAndWait(QPushButton *button)
{
    // A click on a disabled button does nothing, and the wait would then succeed at once, so the
    // check makes such a click fail visibly. The failure returns from this helper only; the
    // calling case carries on but is marked as failed.
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    waitUntilIdle();
}

void TestFlows::waitUntilIdle()
{
    // The registries empty themselves when a task has completed.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->threads.isEmpty() && m_window->workers.isEmpty() &&
                                 !QApplication::activeModalWidget(),
                             30000);
    // The spinner has to be gone by the time the last task has left the registries, so each wait
    // also checks that the busy state was ended.
    QVERIFY(!m_window->spinner->isVisible());
}

QStringList TestFlows::rowTexts() const
{
    QStringList texts;
    const QLayout *rows = m_window->mutable_serials->downloads_layout;
    // Item 0 of the layout is not a download row, so counting starts at 1: a layout of three items
    // yields two texts, and one with no downloads yields an empty list. The items from 1 on have
    // to be labels, since the result of the cast is used directly.
    for (int i = 1; i < rows->count(); ++i)
        texts.append(qobject_cast<QLabel *>(rows->itemAt(i)->widget())->text());
    return texts;
}

QStringList TestFlows::rowColours() const
{
    QStringList colours;
    const QLayout *rows = m_window->mutable_serials->downloads_layout;
    for (int i = 1; i < rows->count(); ++i) {
        const QString style = rows->itemAt(i)->widget()->styleSheet();
        // A style sheet that does not mention green counts as red, so "red" here means "not marked
        // as succeeded". The start index matches rowTexts(), which keeps texts and colours in
        // step.
        colours.append(style.contains(QLatin1String("green")) ? QStringLiteral("green")
                                                              : QStringLiteral("red"));
    }
    return colours;
}

QList<DownloadProgress *> TestFlows::visibleBars() const
{
    QList<DownloadProgress *> bars = m_window->findChildren<DownloadProgress *>();
    // Bars that are hidden can still be children of the window, so only visible ones count. The
    // window owns the bars, so the pointers should be used at once and not kept across a wait.
    bars.removeIf([](const DownloadProgress *bar) { return !bar->isVisible(); });
    return bars;
}

void TestFlows::busyStateDuringScan()
{
    useCameras(QStringLiteral("1001"));
    offer({1001});
    // A plain click instead of clickAndWait(), because the checks below look at the state before
    // the event loop has delivered anything from the scan's thread.
    QTest::mouseClick(m_window->scan_button, Qt::LeftButton);

    // The click handler has started the task; nothing of it has come back.
    QCOMPARE(m_window->scan_button->text(), QStringLiteral("Rescan"));
    QVERIFY(!m_window->scan_button->isEnabled());
    QVERIFY(m_window->spinner->isVisible());
    QVERIFY(!m_window->mutable_serials->isEnabled());
    QCOMPARE(m_window->threads.size(), 1);
    QCOMPARE(m_window->workers.size(), 1);
    // A scan cannot be cancelled.
    QVERIFY(!m_window->cancel_button->isVisible());
    // The worker must have been moved to the registered thread, or its slots would run in the GUI
    // thread and freeze the window. The thread has no parent because a parent would delete it
    // along with itself, and destroying a QThread that is still running ends the program.
    QThread *thread = *m_window->threads.cbegin();
    QCOMPARE((*m_window->workers.cbegin())->thread(), thread);
    QVERIFY(thread->parent() == nullptr);

    waitUntilIdle();
    QVERIFY(m_window->scan_button->isEnabled());
    QCOMPARE(m_window->scan_button->text(), QStringLiteral("Rescan"));
    QVERIFY(m_window->mutable_serials->isEnabled());
    // The only camera has data on the server, so a normal scan has nothing to report.
    QVERIFY(MessageBox::raised().isEmpty());
}

void TestFlows::serverUnreachable_data()
{
    // The page and the button's wording depend on the number of cameras alone: none leads to the
    // manual page, one to the singular text, two to the plural, even though the server gave no
    // answer.
    QTest::addColumn<QString>("cameras");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("buttonText");

    // No "not calibrated" box: without a listing nothing is known about the
    // cameras' data.
    QTest::newRow("two cameras") << "2001, 2002" << QStringList{"Connection failed"} << "automatic"
                                 << "Download for connected cameras";
    QTest::newRow("one camera") << "2001" << QStringList{"Connection failed"} << "automatic"
                                << "Download for connected camera";
    QTest::newRow("no camera") << "" << QStringList{"Connection failed"} << "manual"
                               << "Download for specified camera";
}

void TestFlows::serverUnreachable()
{
    QFETCH(QString, cameras);
    QFETCH(QStringList, titles);
    QFETCH(QString, page);
    QFETCH(QString, buttonText);

    // A loopback port that nobody listens on any more.
    quint16 closedPort = 0;
    {
        // Port 0 lets the system choose a free port. The socket closes at the end of the block, so
        // the number then belongs to a port that refuses connections, and no fixed port has to be
        // reserved for the test.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    qputenv("LUMATRA_SERVER_URL", QStringLiteral("https://127.0.0.1:%1").arg(closedPort).toUtf8());
    useCameras(cameras);

    answerOk(titles.size());
    clickAndWait(m_window->scan_button);

    const QList<MessageBox::Raised> boxes = MessageBox::raised();
    // Comparing the titles first also guarantees that there is a box to look at: each row expects
    // one title, so first() below is never called on an empty list.
    QCOMPARE(raisedTitles(), titles);
    QCOMPARE(boxes.first().icon, QMessageBox::Critical);
    // Why, behind "Show Details...": curl's reason and the address.
    QVERIFY2(boxes.first().details.contains(QStringLiteral("127.0.0.1:%1").arg(closedPort)),
             qPrintable(boxes.first().details));
    for (qsizetype i = 1; i < boxes.size(); ++i)
        QCOMPARE(boxes.at(i).icon, QMessageBox::Warning);
    // The active page is an optional value, so having no page at all fails the comparison as well.
    QCOMPARE(m_window->mutable_serials->active_widget(), std::optional<QString>(page));
    QCOMPARE(m_window->download_button->text(), buttonText);
    QVERIFY(!m_window->download_button->isEnabled());
    QVERIFY(m_log->messages(spdlog::level::warn)
                .contains(QStringLiteral("No connection to Norvane server established.")));
    // The disabled button starts nothing.
    QTest::mouseClick(m_window->download_button, Qt::LeftButton);
    QVERIFY(m_window->threads.isEmpty());
}

void TestFlows::downloadFlow_data()
{
    // "titles" lists the boxes of the scan, "offerText" is the button after the scan and
    // "finalText" after the download. "requested" holds the serials handed to the download in
    // their order, "installed" those whose files must exist afterwards.
    QTest::addColumn<QString>("cameras");
    QTest::addColumn<Serials>("offered");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("offerText");
    QTest::addColumn<Serials>("requested");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("colours");
    QTest::addColumn<QString>("finalText");
    QTest::addColumn<Serials>("installed");

    const QString noData = QStringLiteral("No Correction Data Available");
    const QString failedText = QStringLiteral("Download failed");
    QTest::newRow("one camera") << "3001" << Serials{3001} << "" << QStringList{}
                                << "Download for connected camera" << Serials{3001}
                                << QStringList{succeeded(3001)} << QStringList{"green"}
                                << moreInformation << Serials{3001};
    // The cameras are reported as 3002, 3001 while the server is given 3001, 3002. Request and
    // rows must follow the first order, so a sorted list would fail here.
    QTest::newRow("two cameras, in scan order")
        << "3002, 3001" << Serials{3001, 3002} << "" << QStringList{}
        << "Download for connected cameras" << Serials{3002, 3001}
        << QStringList{succeeded(3002), succeeded(3001)} << QStringList{"green", "green"}
        << moreInformation << Serials{3001, 3002};
    // The camera without data is still requested and gets a red row with the reason. One success
    // out of two is enough for the button to turn to the information text.
    QTest::newRow("one camera without data")
        << "3001, 3005" << Serials{3001} << "" << QStringList{noData}
        << "Download for connected cameras" << Serials{3001, 3005}
        << QStringList{succeeded(3001), failed(3005, notOffered(3005))}
        << QStringList{"green", "red"} << moreInformation << Serials{3001};
    QTest::newRow("no camera, typed serial")
        << "" << Serials{3001} << "3001" << QStringList{} << "Download for specified camera"
        << Serials{3001} << QStringList{succeeded(3001)} << QStringList{"green"} << moreInformation
        << Serials{3001};
    // With nothing typed there is no serial to request, hence no row at all, yet the download
    // still ends with the failure text.
    QTest::newRow("no camera, empty field")
        << "" << Serials{3001} << "" << QStringList{} << "Download for specified camera"
        << Serials{} << QStringList{} << QStringList{} << failedText << Serials{};
    // A typed 0 is treated like an empty field: it is not requested and gets no row.
    QTest::newRow("no camera, typed 0")
        << "" << Serials{3001} << "0" << QStringList{} << "Download for specified camera"
        << Serials{} << QStringList{} << QStringList{} << failedText << Serials{};
    QTest::newRow("every download fails")
        << "3005" << Serials{3001} << "" << QStringList{noData} << "Download for connected camera"
        << Serials{3005} << QStringList{failed(3005, notOffered(3005))} << QStringList{"red"}
        << failedText << Serials{};
}

void TestFlows::downloadFlow()
{
    QFETCH(QString, cameras);
    QFETCH(Serials, offered);
    QFETCH(QString, typed);
    QFETCH(QStringList, titles);
    QFETCH(QString, offerText);
    QFETCH(Serials, requested);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, colours);
    QFETCH(QString, finalText);
    QFETCH(Serials, installed);

    useCameras(cameras);
    offer(offered);
    answerOk(titles.size());
    clickAndWait(m_window->scan_button);
    QCOMPARE(raisedTitles(), titles);
    QCOMPARE(m_window->download_button->text(), offerText);
    QVERIFY(m_window->download_button->isEnabled());

    if (!typed.isEmpty())
        QTest::keyClicks(m_window->mutable_serials->user_input, typed);
    // Drops the scan's messages, so that the request line checked below can only come from this
    // download.
    m_log->clear();
    QTest::mouseClick(m_window->download_button, Qt::LeftButton);
    // A download leaves Scan alone and disables Download until it ends.
    QVERIFY(!m_window->download_button->isEnabled());
    QVERIFY(m_window->scan_button->isEnabled());
    QVERIFY(!m_window->mutable_serials->isEnabled());
    QVERIFY(m_window->cancel_button->isVisible());
    QVERIFY(m_window->cancel_button->isEnabled());
    waitUntilIdle();
    QVERIFY(!m_window->cancel_button->isVisible());
    QVERIFY(visibleBars().isEmpty());

    // The list is rendered in order: the row with two cameras must log "download ...: [3002,
    // 3001]".
    QVERIFY(m_log->messages(spdlog::level::info)
                .contains(QStringLiteral("download ...: ") +
                          lumatra_swir::core::render::list(requested)));
    QCOMPARE(m_window->mutable_serials->active_widget(),
             std::optional<QString>(QStringLiteral("downloads")));
    QVERIFY(m_window->mutable_serials->isEnabled());
    QCOMPARE(rowTexts(), rows);
    QCOMPARE(rowColours(), colours);
    QCOMPARE(m_window->download_button->text(), finalText);
    // The button stays usable only when it leads to the information text. After a download without
    // any success it is disabled until another scan.
    QCOMPARE(m_window->download_button->isEnabled(), finalText == moreInformation);
    for (const quint64 serial : installed) {
        for (const QString &name : correctionarchive::entryNames(serial)) {
            QCOMPARE(contentOf(correctionFolder() + QLatin1Char('/') + name),
                     correctionarchive::content(serial, name));
        }
    }
    // Each installed serial has two files, so two serials make 4 and none makes 0. Together with
    // the comparison above this rules out extra files, for example from a failed serial. A missing
    // folder also counts as 0.
    QCOMPARE(QDir(correctionFolder()).entryList(QDir::Files).size(), 2 * installed.size());
    // The titles are the same as after the scan, so the download itself raised no box; failures
    // appear in the rows.
    QCOMPARE(raisedTitles(), titles);
}

void TestFlows::rescanDuringDownload()
{
    useCameras(QStringLiteral("4001, 4002"));
    offer({4001, 4002});
    clickAndWait(m_window->scan_button);

    // The download stops at the archive of 4001 until the test lets it go.
    auto hold = std::make_unique<lumatra_swir::serials::SerialLock>(4001);
    // The lock is already held at this point. Taken after the click, it could come too late and
    // the download might finish before the second scan starts.
    QTest::mouseClick(m_window->download_button, Qt::LeftButton);
    QCOMPARE(m_window->threads.size(), 1);

    // One camera is unplugged while the download for both is under way, so the rescan's result can
    // be told apart from the first one's by the button text.
    useCameras(QStringLiteral("4002"));
    QTest::mouseClick(m_window->scan_button, Qt::LeftButton);
    QCOMPARE(m_window->threads.size(), 2);
    // Waits for the scan alone. waitUntilIdle() would also wait for the download, which cannot end
    // while the test holds the lock, and would run into its timeout.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->scan_button->isEnabled(), 30000);
    QCOMPARE(m_window->download_button->text(), QStringLiteral("Download for connected camera"));
    QVERIFY(m_window->download_button->isEnabled());
    QCOMPARE(m_window->threads.size(), 1); // the download still runs

    hold.reset();
    waitUntilIdle();
    // The download ends after the scan, so its text replaces the scan's. Its rows cover 4001 and
    // 4002 although the rescan found only 4002: a running download keeps the serials it started
    // with.
    QCOMPARE(m_window->download_button->text(), moreInformation);
    QVERIFY(m_window->download_button->isEnabled());
    QCOMPARE(rowTexts(), (QStringList{succeeded(4001), succeeded(4002)}));
}

void TestFlows::cancelDownload_data()
{
    QTest::addColumn<quint64>("slow");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("finalText");
    QTest::addColumn<Serials>("installed");

    // The cancelled archive's row says it was stopped; the rows of those
    // that never started say so.
    const QString notStarted = QStringLiteral("the download was cancelled before it started");
    // The cast is needed because Qt Test checks each value against its column's type, and a plain
    // 8001 would be an int. Nothing is installed in this row, so the button ends with the failure
    // text.
    QTest::newRow("while the first archive arrives")
        << quint64(8001)
        << QStringList{failed(8001, "stopped"), failed(8002, notStarted), failed(8003, notStarted)}
        << QStringLiteral("Download failed") << Serials{};
    // 8001 has arrived before the stop, and it stays installed. That single success decides the
    // final text, despite two failed rows.
    QTest::newRow("while the second archive arrives")
        << quint64(8002)
        << QStringList{succeeded(8001), failed(8002, "stopped"), failed(8003, notStarted)}
        << moreInformation << Serials{8001};
}

void TestFlows::cancelDownload()
{
    QFETCH(quint64, slow);
    QFETCH(QStringList, rows);
    QFETCH(QString, finalText);
    QFETCH(Serials, installed);

    useCameras(QStringLiteral("8001, 8002, 8003"));
    offer({8001, 8002, 8003});
    // Installed earlier: a cancelled download leaves these as they are.
    const QByteArray earlier = "installed before\n";
    // In both rows 8002 is never completed, either because it was not started or because it was
    // stopped midway. Its older files must therefore survive in each of them.
    for (const QString &name : correctionarchive::entryNames(8002))
        QVERIFY(writeFile(correctionFolder() + QLatin1Char('/') + name, earlier));
    clickAndWait(m_window->scan_button);
    QVERIFY(!m_window->cancel_button->isVisible());
    // Taken after the scan and before the download, so the later comparison shows what the
    // download alone has changed.
    const QStringList before = tree(correctionFolder());

    // That archive would take minutes to arrive.
    const QString share = QStringLiteral("/api/public/dl/") + m_setup.server().shareCode();
    ServerOverride trickle;
    // Only the archive of the slow serial is held back. In the second row 8001 has to arrive at
    // normal speed so that the stop falls into the transfer of 8002.
    trickle.pathPrefix = share + QStringLiteral("/%1.zip").arg(slow);
    trickle.trickleSeconds = 0.5;
    trickle.trickleBytes = 4;
    m_setup.server().addOverride(trickle);
    m_setup.server().clearRequests();
    m_log->clear();

    QTest::mouseClick(m_window->download_button, Qt::LeftButton);
    QVERIFY(m_window->cancel_button->isVisible());
    QVERIFY(m_window->cancel_button->isEnabled());
    // One bar, for the camera whose archive is on its way.
    QTRY_VERIFY_WITH_TIMEOUT(visibleBars().size() == 1 && visibleBars().first()->serial() == slow &&
                                 visibleBars().first()->value() > 0,
                             30000);
    QVERIFY2(visibleBars().first()->text().startsWith(QStringLiteral("%1: ").arg(slow)),
             qPrintable(visibleBars().first()->text()));

    // The wait above required a value greater than 0, so the stop hits an archive of which a part
    // has already arrived, not one that is merely about to start.
    QTest::mouseClick(m_window->cancel_button, Qt::LeftButton);
    // The button is disabled at once, before the task has ended, so the same download cannot be
    // cancelled twice.
    QVERIFY(!m_window->cancel_button->isEnabled());
    QVERIFY(m_window->scan_button->isEnabled());
    waitUntilIdle();

    QVERIFY(!m_window->cancel_button->isVisible());
    QVERIFY(visibleBars().isEmpty());
    // The stopped archive's reason names its address: "... was stopped on
    // request; the partial archive is deleted".
    QStringList texts = rowTexts();
    // Keeps the row's first line including its line break and replaces the rest by "stopped",
    // which is what failed(8001, "stopped") expects. The first line is left alone, so a wrong
    // serial would still be noticed.
    for (QString &text : texts) {
        if (text.contains(QStringLiteral(" was stopped on request")))
            text = text.left(text.indexOf(QLatin1Char('\n')) + 1) + QStringLiteral("stopped");
    }
    QCOMPARE(texts, rows);
    QCOMPARE(m_window->download_button->text(), finalText);
    // Comparing the whole filtered list, not just looking for the message, makes sure that the
    // cancellation is logged exactly once.
    QCOMPARE(m_log->messages(spdlog::level::warn, QStringLiteral("Download cancelled")),
             QStringList{QStringLiteral("Download cancelled")});
    // Nothing was asked for after the stop, nothing half-written is left,
    // and what was installed earlier is untouched.
    for (const LoggedRequest &request : m_setup.server().requests())
        QVERIFY2(!request.path.endsWith("/8003.zip"), request.path.constData());
    // The expected folder is the old listing plus the two files of each serial that was completed:
    // nothing is added in the first row, the files of 8001 in the second. The names of 8002 are
    // already in the old listing. Sorting brings the additions into the order of tree().
    QStringList after = before;
    for (const quint64 serial : installed)
        after += correctionarchive::entryNames(serial);
    after.sort();
    QCOMPARE(tree(correctionFolder()), after);
    // The listing compares names only, so overwritten files would go unnoticed without this look
    // at their contents.
    for (const QString &name : correctionarchive::entryNames(8002))
        QCOMPARE(contentOf(correctionFolder() + QLatin1Char('/') + name), earlier);

    // The window goes on as after any download.
    clickAndWait(m_window->scan_button);
    QVERIFY(m_window->download_button->isEnabled());
}

void TestFlows::deploymentNoteEveryTime()
{
    useCameras(QStringLiteral("5001"));
    offer({5001});
    clickAndWait(m_window->scan_button);
    // This first click really downloads; only afterwards does the button carry the information
    // text and open the note.
    clickAndWait(m_window->download_button);
    QCOMPARE(m_window->download_button->text(), moreInformation);
    // Forgets the requests of the scan and the download, so that an empty list after the loop
    // proves that the note asked the server for nothing.
    m_setup.server().clearRequests();

    const QString folder = lumatra_swir::core::correctionDataDirectory(m_setup.programData()) +
                           lumatra_swir::core::pathSeparator();
    const QString note =
        QStringLiteral("Copy correction data from  ''") + folder +
        QStringLiteral("''  to the equivalent path of the PC to which the olvix.lumatra is "
                       "connected.\n\nCorrection data has the following filenames:\n"
                       "\t- <serial no>_b12\n\t- <serial no>_w12\n\n"
                       "Or from the command line: \"lumatra-swir fetch <serial no> --to <folder>\" "
                       "on this PC, then \"lumatra-swir install-from <folder>\" on the other.");
    // Raised boxes accumulate, so after the second click there must be 2 in total. A note shown
    // only once, or twice for one click, would break the count.
    for (int click = 1; click <= 3; ++click) {
        answerOk(1);
        clickAndWait(m_window->download_button);
        QCOMPARE(MessageBox::raised().size(), click);
        const MessageBox::Raised box = MessageBox::raised().last();
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.title, QStringLiteral("Info: How to transfer correction data to another PC"));
        QCOMPARE(box.text, note);
        QCOMPARE(box.parent.data(), m_window.get());
        QCOMPARE(m_window->download_button->text(), moreInformation);
    }
    // The note starts no download.
    QVERIFY(m_setup.server().requests().isEmpty());
    QCOMPARE(rowTexts(), QStringList{succeeded(5001)});

    // The next scan gives the button its download back.
    clickAndWait(m_window->scan_button);
    QCOMPARE(m_window->download_button->text(), QStringLiteral("Download for connected camera"));
    clickAndWait(m_window->download_button);
    // Still the three notes from the loop: neither the new scan nor the new download raised a box.
    QCOMPARE(MessageBox::raised().size(), 3);
    // Rows are added to those of earlier downloads, not replaced, so the same serial appears
    // twice.
    QCOMPARE(rowTexts(), (QStringList{succeeded(5001), succeeded(5001)}));
}

void TestFlows::rescanReplacesFoundCamerasLabel()
{
    // All three serials are offered up front, so neither scan raises a warning for which no answer
    // is queued.
    offer({6001, 6002, 6003});
    useCameras(QStringLiteral("6001"));
    clickAndWait(m_window->scan_button);
    QCOMPARE(m_window->mutable_serials->found_cameras->text(), QStringLiteral("<6001> "));
    useCameras(QStringLiteral("6002, 6003"));
    clickAndWait(m_window->scan_button);

    // The page must still hold two items, the second being the current label. A rescan that added
    // a new label without removing the old one would make it three.
    const QLayout *automatic = m_window->mutable_serials->widgets.at(1).second->layout();
    QCOMPARE(automatic->count(), 2);
    QCOMPARE(automatic->itemAt(1)->widget(), m_window->mutable_serials->found_cameras);
    QCOMPARE(m_window->mutable_serials->found_cameras->text(), QStringLiteral("<6002> , <6003> "));
    QCOMPARE(m_window->download_button->text(), QStringLiteral("Download for connected cameras"));

    // Each scan re-wires the button instead of adding a second download.
    m_log->clear();
    clickAndWait(m_window->download_button);
    // The exact comparison asks for a single request line. A connection left over from the first
    // scan would log another one.
    QCOMPARE(m_log->messages(spdlog::level::info, QStringLiteral("download ...: ")),
             QStringList{QStringLiteral("download ...: [6002, 6003]")});
    QCOMPARE(rowTexts(), (QStringList{succeeded(6002), succeeded(6003)}));
}

void TestFlows::finishedTasksAreDestroyed()
{
    // The window handles a task's end only after its thread has ended, as
    // when a message box holds the GUI thread up: the clean-up must not need
    // the thread to run any more.
    useCameras(QStringLiteral("1001,1002"));
    // 1002 has no data on the server, which is what makes the scan raise its one box.
    offer({1001});
    answerOk(1); // the scan's warning for the second camera
    // The scan has to come first, because it enables the download button for the second round.
    // Both kinds of task go through the same checks.
    for (QPushButton *button : {m_window->scan_button, m_window->download_button}) {
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(m_window->workers.size(), 1);
        // A QPointer turns null when its object is destroyed, so it can be tested safely
        // afterwards. Both are taken right after the click, while the registries still hold the
        // task.
        const QPointer<QObject> worker = *m_window->workers.cbegin();
        const QPointer<QThread> thread = *m_window->threads.cbegin();
        // Blocks the GUI thread, so nothing the task sent to it runs before
        // its thread has ended.
        QVERIFY(thread->wait(30000));
        waitUntilIdle();
        // The registries may be empty before a deferred deletion has been carried out, so these
        // checks keep the event loop running for a while instead of testing once.
        QTRY_VERIFY(worker.isNull());
        QTRY_VERIFY(thread.isNull());
    }
    QCOMPARE(raisedTitles(), QStringList{QStringLiteral("No Correction Data Available")});
}

void TestFlows::folderCannotBeCreated_data()
{
    QTest::addColumn<bool>("onDownload");
    QTest::newRow("scan") << false;
    QTest::newRow("download") << true;
}

void TestFlows::folderCannotBeCreated()
{
    QFETCH(bool, onDownload);
    useCameras(QStringLiteral("7001"));
    offer({7001});
    // The download button is usable only after a scan, and that scan needs an intact folder, so it
    // runs before the path is blocked.
    if (onDownload)
        clickAndWait(m_window->scan_button);

    // A file where a folder of the path should be.
    QDir(m_setup.programData()).removeRecursively();
    // The parent folder is created, then a plain file takes the place of the next folder in the
    // path. Creating the correction folder below it must fail, since a file cannot contain
    // folders.
    QVERIFY(QDir().mkpath(m_setup.programData() + QStringLiteral("/olvix")));
    QFile blocker(m_setup.programData() + QStringLiteral("/olvix/genicam"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_setup.server().clearRequests();

    QPushButton *button = onDownload ? m_window->download_button : m_window->scan_button;
    const QString textBefore = m_window->download_button->text();
    answerOk(1);
    QTest::mouseClick(button, Qt::LeftButton);
    waitUntilIdle();

    QCOMPARE(raisedTitles(), QStringList{QStringLiteral("Correction data folder not available")});
    const MessageBox::Raised box = MessageBox::raised().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.contains(correctionFolder()), qPrintable(box.text));
    QCOMPARE(box.parent.data(), m_window.get());
    // No task started, and the window stays usable.
    QVERIFY(m_setup.server().requests().isEmpty());
    QVERIFY(m_window->scan_button->isEnabled());
    QVERIFY(m_window->mutable_serials->isEnabled());
    QCOMPARE(m_window->download_button->text(), textBefore);
    // The button keeps its earlier state: enabled after the successful scan of the "download" row,
    // disabled in the "scan" row, where no scan has succeeded yet.
    QCOMPARE(m_window->download_button->isEnabled(), onDownload);

    // With the obstacle gone, the same window must be able to create the folder and scan normally,
    // without being restarted.
    QVERIFY(QFile::remove(blocker.fileName()));
    clickAndWait(m_window->scan_button);
    QCOMPARE(MessageBox::raised().size(), 1); // no further box
    QCOMPARE(m_window->download_button->text(), QStringLiteral("Download for connected camera"));
}

// Creates the application object and runs the slots of the class. The include below brings in the
// meta-object code, needed here because a class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_MAIN(TestFlows)
#include "tst_flows.moc"
