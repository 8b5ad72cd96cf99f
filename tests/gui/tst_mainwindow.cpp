/*
 * Runs the main window, the message boxes and the download bar as real widgets and compares what a
 * user would meet: texts, enabled states, layout order, and boxes that wait for OK. Slots whose
 * name ends in _data supply rows of named columns; the slot without that ending runs once per row
 * and fetches them. The test class has no fields, so each case builds its own widgets. Where a box
 * blocks the calling test, a BoxReader installed on the application records it and clicks it away.
 */
#include "BusyIndicator/busyindicator.h"
#include "lumatra_swir/gui/downloadprogress.h"
#include "lumatra_swir/gui/mainwindow.h"
#include "lumatra_swir/gui/messagebox.h"

#include <QApplication>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using lumatra_swir::gui::DownloadProgress;
using lumatra_swir::gui::MainWindow;
using lumatra_swir::gui::MessageBox;
using Rate = std::optional<double>;

namespace {

// A user in front of the screen: notes the first message box as it appears
// and clicks its OK button once the box waits for input in its own event
// loop.
class BoxReader : public QObject
{
public:
    // Copies taken while the box is up, because the test can compare them only after the blocking
    // call that raised the box has returned.
    struct Seen
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        Qt::TextFormat format;
        QMessageBox::StandardButtons buttons;
        QWidget *parent;
        Qt::WindowModality modality;
    };

    std::optional<Seen> seen;

protected:
    // Installed on the application object, this sees the events of other objects too, so the cast
    // and the event type pick out the one that matters. It returns the base class's result, so the
    // box still gets its Show event.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && event->type() == QEvent::Show && !seen) {
            seen = Seen{box->icon(),          box->windowTitle(),     box->text(),
                        box->textFormat(),    box->standardButtons(), box->parentWidget(),
                        box->windowModality()};
            // Queued, because the Show event arrives before the box has entered its own event
            // loop; a click made right here would come too early to end that loop.
            QMetaObject::invokeMethod(box->button(QMessageBox::Ok), &QAbstractButton::click,
                                      Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshWindow()
    {
        MainWindow window({QStringLiteral("lumatra-swir-calib")});
        // isVisible() is false for every child of a hidden window, so the visibility checks below
        // mean something only once the window is on screen.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.windowTitle(), QStringLiteral("olvix.lumatra - Calib"));
        QCOMPARE(window.scan_button->text(), QStringLiteral("Scan"));
        QVERIFY(window.scan_button->isEnabled());
        QCOMPARE(window.download_button->text(), QStringLiteral("Download"));
        QVERIFY(!window.download_button->isEnabled());
        // Nothing to cancel yet.
        QVERIFY(!window.cancel_button->isVisible());
        QVERIFY(window.findChildren<DownloadProgress *>().isEmpty());
        QVERIFY(window.threads.isEmpty());
        QVERIFY(window.workers.isEmpty());

        // The indicator belongs to the window, not to the central widget, and
        // showing the window does not show it.
        QCOMPARE(window.spinner->parentWidget(), &window);
        QVERIFY(!window.spinner->isVisible());
        // menuWidget() rather than menuBar(), since the latter creates an empty menu bar when
        // there is none.
        QVERIFY(window.menuWidget() == nullptr);
    }

    void layoutOrder()
    {
        MainWindow window({});
        auto *layout = window.centralWidget()->layout();
        QVERIFY(layout);
        // The download's bars and its Cancel button come below the three
        // that are always there.
        QCOMPARE(layout->count(), 5);
        QCOMPARE(layout->itemAt(0)->widget(), window.scan_button);
        QCOMPARE(layout->itemAt(1)->widget(), window.mutable_serials);
        QCOMPARE(layout->itemAt(2)->widget(), window.download_button);
        // Item 3 is counted above but not compared; Cancel at 4 leaves that one place for the
        // bars.
        QCOMPARE(layout->itemAt(4)->widget(), window.cancel_button);
    }

    void disabledDownloadButtonDoesNothing()
    {
        MainWindow window({});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicks(window.download_button, &QPushButton::clicked);
        QTest::mouseClick(window.download_button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 0);
        QVERIFY(window.threads.isEmpty());
        QVERIFY(window.workers.isEmpty());
    }

    // Unless a test answers them, boxes are real, modal, and wait for the
    // user's OK.
    void unansweredBoxWaitsForTheUser_data()
    {
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::addColumn<bool>("owned");
        QTest::newRow("critical") << QMessageBox::Critical << true;
        QTest::newRow("warning") << QMessageBox::Warning << true;
        QTest::newRow("information") << QMessageBox::Information << true;
        // Raised before the main window exists.
        QTest::newRow("critical without a window") << QMessageBox::Critical << false;
    }

    void unansweredBoxWaitsForTheUser()
    {
        QFETCH(QMessageBox::Icon, icon);
        QFETCH(bool, owned);
        QWidget owner;
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        QWidget *const parent = owned ? &owner : nullptr;
        BoxReader reader;
        // Has to be in place before the box is raised: the calls below return only after a click,
        // so without the reader the test would hang.
        qApp->installEventFilter(&reader);

        const QString title = QStringLiteral("A title");
        const QString text = QStringLiteral("Serial Number <123> & <b>more</b>\n\nSecond");
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        if (icon == QMessageBox::Critical)
            answer = MessageBox::critical(parent, title, text);
        else if (icon == QMessageBox::Warning)
            answer = MessageBox::warning(parent, title, text);
        else
            answer = MessageBox::information(parent, title, text);
        qApp->removeEventFilter(&reader);

        QCOMPARE(answer, QMessageBox::Ok);
        QVERIFY(reader.seen);
        QCOMPARE(reader.seen->icon, icon);
        QCOMPARE(reader.seen->title, title);
        QCOMPARE(reader.seen->text, text);
        // text() gives back the raw string whatever the format, so this is the check that shows
        // <b> and <123> reach the user as written.
        QCOMPARE(reader.seen->format, Qt::PlainText);
        QCOMPARE(reader.seen->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(reader.seen->parent, parent);
        QCOMPARE(reader.seen->modality, Qt::ApplicationModal);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(MessageBox::raised().isEmpty());
    }

    void progressText_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<Rate>("bytesPerSecond");
        QTest::addColumn<QString>("text");

        constexpr qint64 mib = 1024 * 1024;
        // The casts cut fractions: 12.3 * 1048576 = 12897484.8 becomes 12897484, a little under
        // 12.3 MiB, so the text has to be rounded, not cut, to one decimal.
        QTest::newRow("size and rate")
            << qint64(12.3 * mib) << qint64(45.6 * mib) << Rate(8.1 * mib)
            << "21040017: 12.3 of 45.6 MiB, 8.1 MiB/s";
        QTest::newRow("no rate yet")
            << qint64(0) << qint64(45.6 * mib) << Rate() << "21040017: 0.0 of 45.6 MiB";
        QTest::newRow("size unknown")
            << qint64(3 * mib) << qint64(-1) << Rate(0.3 * mib) << "21040017: 3.0 MiB, 0.3 MiB/s";
        // 4096 MiB is 4294967296 bytes, which would be 0 in 32 bits, so these counts need qint64
        // all the way.
        QTest::newRow("beyond 2 GiB") << qint64(3000) * mib << qint64(4096) * mib << Rate()
                                      << "21040017: 3000.0 of 4096.0 MiB";
    }

    void progressText()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, expected);
        QFETCH(Rate, bytesPerSecond);
        QFETCH(QString, text);
        QCOMPARE(DownloadProgress::describe(21040017, received, expected, bytesPerSecond), text);

        // The bar shows that text (no rate from a single count) and how far
        // the archive has come; without a size it can only be busy. It turns
        // busy while the archive is unpacked.
        DownloadProgress bar(21040017);
        bar.setReceived(received, expected);
        // Cuts after the first " MiB": "12.3 of 45.6 MiB, 8.1 MiB/s" loses its rate, while a row
        // without a rate stays whole.
        QCOMPARE(bar.format(), text.left(text.indexOf(QLatin1String(" MiB")) + 4));
        if (expected > 0) {
            // QProgressBar::text() is empty for a 0..0 range and otherwise fills in placeholders
            // such as %p, so it is compared only with a known size, and equality shows that
            // nothing was replaced.
            QCOMPARE(bar.text(), bar.format());
            QCOMPARE(bar.value(), static_cast<int>(received * bar.maximum() / expected));
        } else {
            QCOMPARE(bar.maximum(), 0);
        }
        bar.setUnpacking();
        QVERIFY(bar.isUnpacking());
        QCOMPARE(bar.maximum(), 0);
        QCOMPARE(bar.minimum(), 0);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
