/*
 * Checks the serial number panel: its stacked pages, the typed serial number, and what it shows
 * after a scan or a download. Scan cases fill the global lists and failure texts in
 * lumatra_swir::gui and then call showScanResults, which works from them, while download results
 * are passed as arguments. Before each case or data row, init clears those globals, turns on
 * queued answers for message boxes, starts the log capture and shows a fresh panel. The cases then
 * compare the recorded boxes, labels, style sheets and log messages as exact sequences, so order
 * and count matter as much as wording.
 */
#include "support/logcapture.h"

#include "lumatra_swir/core/render.h"
#include "lumatra_swir/gui/messagebox.h"
#include "lumatra_swir/gui/mutableserialwidget.h"
#include "lumatra_swir/gui/scanresults.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QStackedLayout>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using lumatra_swir::core::DownloadResults;
using lumatra_swir::gui::MessageBox;
using lumatra_swir::gui::MutableSerialWidget;
using lumatra_swir::testsupport::LogCapture;
using Serials = QList<quint64>;
using OptionalSerial = std::optional<quint64>;

namespace {

// The run of blanks before the second line break belongs to the text: pagesAfterConstruction
// compares the label with this string exactly.
const QString manualInfo =
    QStringLiteral("No <olvix.lumatra> camera found!\n"
                   "Check the USB connection and click \"Rescan\".                           \n"
                   "Alternatively, enter the serial number of your camera manually.");

const QString connectionFailedText = QStringLiteral(
    "Server with correction data can not be reached. Please check your Internet connection.\n\n"
    "If no Internet access can be provided, run this program from a different PC and transfer "
    "the downloaded correction data back to the operating PC.");

QString noDataText(quint64 serial)
{
    return QStringLiteral("The connected olvix.lumatra with Serial Number <%1> has not been "
                          "calibrated yet.\n\nPlease ask for support at Norvane Olvix GmbH and "
                          "provide the camera for correction data generation.")
        .arg(serial);
}

// What a box showed, without the parent, for comparing whole sequences.
struct Shown
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
    // Memberwise, so a box with the right words but the wrong icon still fails a comparison.
    friend bool operator==(const Shown &, const Shown &) = default;
};

// Reduces the recorded boxes to comparable values, in the order they were raised. The parent and
// the details are dropped here; the cases that care about them read MessageBox::raised()
// themselves.
QList<Shown> shown()
{
    QList<Shown> result;
    for (const MessageBox::Raised &box : MessageBox::raised())
        result.append({box.icon, box.title, box.text});
    return result;
}

Shown connectionFailed()
{
    return {QMessageBox::Critical, QStringLiteral("Connection failed"), connectionFailedText};
}

Shown noData(quint64 serial)
{
    return {QMessageBox::Warning, QStringLiteral("No Correction Data Available"),
            noDataText(serial)};
}

// Collects the texts of the labels that stand directly in the page's layout or in layouts nested
// in it. Other widgets are skipped: the manual page gives its info text and "Enter serial number:
// ", but nothing for the line edit beside it. The page must have a layout.
QStringList labelTexts(const QWidget *page)
{
    QStringList texts;
    // Layout order is display order.
    std::function<void(const QLayout *)> walk = [&](const QLayout *layout) {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (auto *label = qobject_cast<QLabel *>(item->widget()))
                texts.append(label->text());
            else if (item->layout())
                walk(item->layout());
        }
    };
    walk(page->layout());
    return texts;
}

// Starts at 1 because item 0 of the downloads layout is the "[ Download results ]" heading. An
// item that is no label comes back as a null pointer, so the list keeps its length and a caller
// can notice the stray item.
QList<QLabel *> resultRows(const MutableSerialWidget &panel)
{
    QList<QLabel *> rows;
    for (int i = 1; i < panel.downloads_layout->count(); ++i)
        rows.append(qobject_cast<QLabel *>(panel.downloads_layout->itemAt(i)->widget()));
    return rows;
}

const QString green = QStringLiteral("QLabel { background-color : green; color : black; }");
const QString red = QStringLiteral("QLabel { background-color : red; color : black; }");

} // namespace

// Lets QList<Shown> travel as a test data column through QVariant. The macro has to stand outside
// any namespace, hence its place after the closing brace.
Q_DECLARE_METATYPE(Shown)

class TestMutableSerialWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void pagesAfterConstruction();
    void activeWidgetIsNoneWhenHidden();
    void validator_data();
    void validator();
    void userInputSerial_data();
    void userInputSerial();
    void scanResults_data();
    void scanResults();
    void rescanReplacesFoundCamerasLabel();
    void downloadRowsAccumulate();
    void failuresShowTheirReasons();

private:
    // Owns the panel through the parent link; m_panel only points into it and dangles from the
    // reset in cleanup() until the next init().
    std::unique_ptr<QWidget> m_window;
    MutableSerialWidget *m_panel = nullptr;
    std::unique_ptr<LogCapture> m_log;
};

void TestMutableSerialWidget::init()
{
    lumatra_swir::gui::connected_serials.clear();
    lumatra_swir::gui::server_serials.clear();
    lumatra_swir::gui::camera_scan_failure.clear();
    lumatra_swir::gui::listing_failure.clear();
    // No box is shown: each takes the answer a case queues for it.
    MessageBox::startAnswering();
    m_log = std::make_unique<LogCapture>();
    m_window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(m_window.get());
    m_panel = new MutableSerialWidget(m_window.get());
    layout->addWidget(m_panel);
    m_window->show();
    // A panel in a hidden window reports no active page, so the cases that ask for a page name
    // rely on this having succeeded.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMutableSerialWidget::cleanup()
{
    // The window goes first, so anything the panel logs or any box it raises on its way out still
    // meets the log capture and the answering mode.
    m_window.reset();
    m_log.reset();
    MessageBox::stopAnswering();
}

void TestMutableSerialWidget::pagesAfterConstruction()
{
    const MutableSerialWidget &panel = *m_panel;
    QCOMPARE(panel.layout(), panel.main_layout);
    QStringList names;
    for (const auto &[name, widget] : panel.widgets)
        names.append(name);
    // Other cases reach pages by position, such as widgets.at(1) for "automatic", so this order is
    // something they depend on.
    QCOMPARE(names, (QStringList{"idle", "automatic", "manual", "downloads"}));
    QCOMPARE(panel.main_layout->count(), 4);
    // The stacked layout and the widgets list must run in step, so that an index means the same
    // page in both.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(panel.main_layout->widget(i), panel.widgets.at(i).second);
    QCOMPARE(panel.active_widget(), std::optional<QString>(QStringLiteral("idle")));

    QCOMPARE(labelTexts(panel.widgets.at(0).second), QStringList{"olvix.lumatra"});
    // "< >" is the text before any scan, and it stays when a scan finds no camera.
    QCOMPARE(labelTexts(panel.widgets.at(1).second),
             (QStringList{"Connected camera(s) / serial no.: ", "< >"}));
    QCOMPARE(panel.found_cameras->text(), QStringLiteral("< >"));
    QVERIFY(qobject_cast<QHBoxLayout *>(panel.widgets.at(1).second->layout()));
    QCOMPARE(panel.widgets.at(1).second->layout()->itemAt(1)->widget(), panel.found_cameras);

    QCOMPARE(labelTexts(panel.widgets.at(2).second),
             (QStringList{manualInfo, "Enter serial number: "}));
    const QLayout *manual = panel.widgets.at(2).second->layout();
    QVERIFY(qobject_cast<const QVBoxLayout *>(manual));
    QCOMPARE(manual->count(), 2);
    QVERIFY(qobject_cast<QHBoxLayout *>(manual->itemAt(0)->layout()));
    QCOMPARE(manual->itemAt(1)->layout()->itemAt(1)->widget(), panel.user_input);
    QVERIFY(panel.user_input->text().isEmpty());

    QCOMPARE(panel.widgets.at(3).second->layout(), panel.downloads_layout);
    QCOMPARE(labelTexts(panel.widgets.at(3).second), QStringList{"[ Download results ]"});

    // Angle brackets must show as they are.
    const auto labels = m_panel->findChildren<QLabel *>();
    // One label on the idle page, two each on the automatic and manual pages, one on the downloads
    // page: 1 + 2 + 2 + 1 = 6. A new label has to be counted here, and then its text format is
    // checked too.
    QCOMPARE(labels.size(), 6);
    for (const QLabel *label : labels)
        QCOMPARE(label->textFormat(), Qt::PlainText);
}

void TestMutableSerialWidget::activeWidgetIsNoneWhenHidden()
{
    // Only the window is hidden, not the panel or its page, yet the answer becomes empty: it
    // depends on what can be seen, not just on which page is current.
    m_window->hide();
    QCOMPARE(m_panel->active_widget(), std::nullopt);
}

void TestMutableSerialWidget::validator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QValidator::State>("state");
    QTest::newRow("one") << "1" << QValidator::Acceptable;
    QTest::newRow("eight digits") << "99999999" << QValidator::Acceptable;
    // One more than the top of the range, 99999999, and refused at once rather than left as
    // Intermediate.
    QTest::newRow("nine digits") << "100000000" << QValidator::Invalid;
    QTest::newRow("zero may stand while typing") << "0" << QValidator::Intermediate;
    QTest::newRow("negative") << "-5" << QValidator::Invalid;
    QTest::newRow("letters") << "12a" << QValidator::Invalid;
    // The serial parser takes ASCII digits only; anything else that the
    // field let through would be a silent "Download failed".
    QTest::newRow("plus sign") << "+5" << QValidator::Invalid;
    QTest::newRow("group separator") << "1,234" << QValidator::Invalid;
    QTest::newRow("blank") << "12 34" << QValidator::Invalid;
    // These stand for 12, which is in range, so only the kind of digit can rule them out.
    QTest::newRow("Arabic-Indic digits")
        << QString::fromUtf8("\u0661\u0662") << QValidator::Invalid;
}

void TestMutableSerialWidget::validator()
{
    QFETCH(QString, text);
    QFETCH(QValidator::State, state);
    // The range is read through QIntValidator, but validate() is virtual, so the answer tested
    // below is that of whatever subclass the panel installs.
    const auto *validator = qobject_cast<const QIntValidator *>(m_panel->user_input->validator());
    QVERIFY(validator);
    QCOMPARE(validator->bottom(), 1);
    QCOMPARE(validator->top(), 99999999);
    int pos = 0;
    QCOMPARE(validator->validate(text, pos), state);
}

void TestMutableSerialWidget::userInputSerial_data()
{
    // "typed" is the keys pressed, "shown" what the field kept of them, and "expected" the number
    // read from it. The first two differ where the validator refuses a key.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<OptionalSerial>("expected");
    QTest::newRow("empty") << "C"
                           << ""
                           << "" << OptionalSerial();
    QTest::newRow("number") << "C"
                            << "12345678"
                            << "12345678" << OptionalSerial(12345678);
    // The field keeps the zeros as typed; only the parsed number loses them.
    QTest::newRow("leading zeros") << "C"
                                   << "007"
                                   << "007" << OptionalSerial(7);
    // Zero is Intermediate, so the key is accepted, and the result is a serial of 0, not the empty
    // optional that an empty field gives.
    QTest::newRow("zero") << "C"
                          << "0"
                          << "0" << OptionalSerial(0);
    // What the field shows is what gets downloaded: a key the parser would
    // not take never reaches the field.
    QTest::newRow("plus sign") << "C"
                               << "+5"
                               << "5" << OptionalSerial(5);
    QTest::newRow("comma grouping") << "en_US"
                                    << "1,234"
                                    << "1234" << OptionalSerial(1234);
    // The dot separates groups in German, where a plain integer validator might let it pass; here
    // the key is dropped and the digits close up.
    QTest::newRow("dot grouping") << "de_DE"
                                  << "1.234"
                                  << "1234" << OptionalSerial(1234);
    // 123456789 would exceed 99999999, so the last key is refused and the first eight digits stay.
    QTest::newRow("ninth digit") << "C"
                                 << "123456789"
                                 << "12345678" << OptionalSerial(12345678);
}

void TestMutableSerialWidget::userInputSerial()
{
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(OptionalSerial, expected);
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    // A failing QCOMPARE returns from the function at once, so the default locale is put back by a
    // guard rather than by a last line that might not be reached.
    const auto restoreLocale = qScopeGuard([&before] { QLocale::setDefault(before); });
    // A fresh panel, so that the validator sees the locale under test; typed
    // key by key, so the validator has its say as with a real user.
    MutableSerialWidget panel;
    QTest::keyClicks(panel.user_input, typed);
    QCOMPARE(panel.user_input->text(), shown);
    // This call writes the "User input" message, so it has to come before the log is read.
    QCOMPARE(panel.getUserInputSerial(), expected);
    const QStringList info = m_log->messages(spdlog::level::info);
    // The message carries the text of the field, not the number: "007" is logged as "User input:
    // 007". An empty field logs nothing.
    QCOMPARE(info, shown.isEmpty() ? QStringList{} : QStringList{"User input: " + shown});
}

void TestMutableSerialWidget::scanResults_data()
{
    QTest::addColumn<Serials>("connected");
    QTest::addColumn<Serials>("server");
    QTest::addColumn<QList<Shown>>("boxes");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("foundCameras");
    QTest::addColumn<QStringList>("info");

    // Without a listing nothing is known about the cameras' data: no "not
    // calibrated" box.
    QTest::newRow("server unreachable, two cameras")
        << Serials{123, 456} << Serials{} << QList<Shown>{connectionFailed()} << "automatic"
        << "<123> , <456> "
        << QStringList{"Could not connect to the Server", "CONNECTED: [123, 456]"};
    // 456 is in both lists and 123 only among the connected ones, so a single box names 123. 789
    // is known to the server but not connected, and raises nothing.
    QTest::newRow("one camera without data")
        << Serials{123, 456} << Serials{456, 789} << QList<Shown>{noData(123)} << "automatic"
        << "<123> , <456> "
        << QStringList{"Successfully Received Server Response", "CONNECTED: [123, 456]"};
    QTest::newRow("every camera has data")
        << Serials{456} << Serials{123, 456} << QList<Shown>{} << "automatic"
        << "<456> " << QStringList{"Successfully Received Server Response", "CONNECTED: [456]"};
    // An empty server list counts as an unreachable server, which is why this row expects the
    // connection box and the next camera-less row, with 123 listed, does not.
    QTest::newRow("no camera, server unreachable")
        << Serials{} << Serials{} << QList<Shown>{connectionFailed()} << "manual"
        << "< >" << QStringList{"Could not connect to the Server", "Could not connect to camera"};
    QTest::newRow("no camera, server reachable")
        << Serials{} << Serials{123} << QList<Shown>{} << "manual"
        << "< >"
        << QStringList{"Successfully Received Server Response", "Could not connect to camera"};
}

void TestMutableSerialWidget::scanResults()
{
    QFETCH(Serials, connected);
    QFETCH(Serials, server);
    QFETCH(QList<Shown>, boxes);
    QFETCH(QString, page);
    QFETCH(QString, foundCameras);
    QFETCH(QStringList, info);

    lumatra_swir::gui::connected_serials = connected;
    lumatra_swir::gui::server_serials = server;
    // One OK for each box the row expects, queued before the call because the boxes are raised
    // inside it.
    for (qsizetype i = 0; i < boxes.size(); ++i)
        MessageBox::setNextAnswer(QMessageBox::Ok);
    m_panel->showScanResults();

    QCOMPARE(shown(), boxes);
    // shown() leaves the parent out, so it is checked here: each box has to belong to the panel.
    for (const MessageBox::Raised &box : MessageBox::raised())
        QCOMPARE(box.parent.data(), m_panel);
    QCOMPARE(m_panel->active_widget(), std::optional<QString>(page));
    QCOMPARE(m_panel->found_cameras->text(), foundCameras);
    QCOMPARE(m_panel->found_cameras->textFormat(), Qt::PlainText);
    QCOMPARE(m_log->messages(spdlog::level::info), info);
    // The server list is logged at debug level even when it is empty.
    QCOMPARE(m_log->messages(spdlog::level::debug),
             QStringList{"SERVER: " + lumatra_swir::core::render::list(server)});
}

void TestMutableSerialWidget::rescanReplacesFoundCamerasLabel()
{
    // Covers the cameras of both scans, so no box is raised and no answer has to be queued.
    lumatra_swir::gui::server_serials = {1, 2, 3};
    lumatra_swir::gui::connected_serials = {1};
    m_panel->showScanResults();
    // A QPointer turns null once its label is destroyed, which is what the end of this case waits
    // for.
    QPointer<QLabel> first = m_panel->found_cameras;
    lumatra_swir::gui::connected_serials = {2, 3};
    m_panel->showScanResults();

    const QLayout *automatic = m_panel->widgets.at(1).second->layout();
    // Still two items: the second scan has replaced the label in its place instead of adding
    // another one.
    QCOMPARE(automatic->count(), 2);
    QCOMPARE(automatic->itemAt(1)->widget(), m_panel->found_cameras);
    QCOMPARE(m_panel->found_cameras->text(), QStringLiteral("<2> , <3> "));
    QVERIFY(first != m_panel->found_cameras);
    // A label given up with deleteLater() lives until its DeferredDelete event is handled, and no
    // event loop runs here to do that, so the event is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
    QVERIFY(MessageBox::raised().isEmpty());
}

void TestMutableSerialWidget::downloadRowsAccumulate()
{
    // Disabled on purpose, so that the check after the first results shows that
    // showDownloadResults enables the panel again.
    m_panel->setEnabled(false);
    DownloadResults first;
    first.merge(123, {"123_b12", "123_w12"});
    first.merge(456, {"456_b12", "456_w12"});
    m_panel->showDownloadResults(first);
    QVERIFY(m_panel->isEnabled());
    QCOMPARE(m_panel->active_widget(), std::optional<QString>(QStringLiteral("downloads")));
    m_panel->showDownloadFails({789});

    // A second download appends below the first one's rows.
    m_panel->showDownloadResults(DownloadResults(42, {"42_b12"}));
    m_panel->showDownloadFails({7, 8});

    // Four calls have added 2 + 1 + 1 + 2 = 6 rows. Rows stay in call order, so the failed 789
    // stands between the successes of the first and the second download.
    const QList<QLabel *> rows = resultRows(*m_panel);
    QStringList texts;
    QStringList styles;
    for (const QLabel *row : rows) {
        QVERIFY(row);
        QCOMPARE(row->textFormat(), Qt::PlainText);
        texts.append(row->text());
        styles.append(row->styleSheet());
    }
    QCOMPARE(texts, (QStringList{"Download succeeded for Serial Number: 123",
                                 "Download succeeded for Serial Number: 456",
                                 "Download failed for Serial Number: 789",
                                 "Download succeeded for Serial Number: 42",
                                 "Download failed for Serial Number: 7",
                                 "Download failed for Serial Number: 8"}));
    QCOMPARE(styles, (QStringList{green, green, red, green, red, red}));
    // One message per call, not per serial number: the first covers 123 and 456 together.
    QCOMPARE(m_log->messages(spdlog::level::info),
             (QStringList{"show results: {123: ['123_b12', '123_w12'], 456: ['456_b12', "
                          "'456_w12']}",
                          "Failed to Download: [789]", "show results: {42: ['42_b12']}",
                          "Failed to Download: [7, 8]"}));
}

// A failed scan or download says why: the window showed the USB hint for a
// parameter file it could not use, and red rows without a reason.
void TestMutableSerialWidget::failuresShowTheirReasons()
{
    const QString lockHeld =
        QStringLiteral("C:\\ProgramData\\olvix\\dk7_genicam_param.ini: in use by lumatra-swir "
                       "(process 4711 on pc-1), which holds "
                       "C:\\ProgramData\\olvix\\dk7_genicam_param.ini.lumatra-lock");
    // Both failures are set while the serial lists are still empty from init(), so this one scan
    // has to report two separate problems.
    lumatra_swir::gui::camera_scan_failure = lockHeld;
    lumatra_swir::gui::listing_failure =
        QStringLiteral("SSL certificate problem: unable to get "
                       "local issuer certificate "
                       "(https://data.example/api/public/share/x)");
    // Two answers for two boxes, the connection first and the camera scan second.
    MessageBox::setNextAnswer(QMessageBox::Ok);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    m_panel->showScanResults();

    const QList<MessageBox::Raised> boxes = MessageBox::raised();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Connection failed"));
    QCOMPARE(boxes.at(0).text, connectionFailedText);
    // The server's reason goes into the details and leaves the main text as it is without one,
    // whereas the scan's reason is part of the text itself.
    QCOMPARE(boxes.at(0).details, lumatra_swir::gui::listing_failure);
    QCOMPARE(boxes.at(1).icon, QMessageBox::Critical);
    QCOMPARE(boxes.at(1).title, QStringLiteral("Camera scan failed"));
    QCOMPARE(boxes.at(1).text,
             QStringLiteral("The cameras could not be scanned:\n\n") + lockHeld +
                 QStringLiteral("\n\nClose the program that holds the file named above, or check "
                                "that file, then click \"Rescan\"."));
    // Without a connected camera the manual page still appears after both boxes.
    QCOMPARE(m_panel->active_widget(), std::optional<QString>(QStringLiteral("manual")));

    // Has to come before showDownloadFails, which builds the row and takes the noted reason into
    // it.
    m_panel->noteDownloadFailure(789, QStringLiteral("No space left on device"));
    m_panel->showDownloadResults(DownloadResults(42, {"42_b12"}));
    // 790 has no noted reason, so its row keeps the single line, while 789 gets its reason after a
    // line break.
    m_panel->showDownloadFails({789, 790});
    QStringList texts;
    for (const QLabel *row : resultRows(*m_panel))
        texts.append(row->text());
    QCOMPARE(texts, (QStringList{"Download succeeded for Serial Number: 42",
                                 "Download failed for Serial Number: 789\nNo space left on device",
                                 "Download failed for Serial Number: 790"}));
}

// Supplies main() with a QApplication, which the widgets need. The .moc include below is needed
// because the Q_OBJECT class is defined in a source file rather than in a header.
QTEST_MAIN(TestMutableSerialWidget)
#include "tst_mutableserialwidget.moc"
