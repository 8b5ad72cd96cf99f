#include "BusyIndicator/busyindicator.h"
#include "lumatra_swir/gui/mainwindow.h"

#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using lumatra_swir::gui::MainWindow;

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshWindow()
    {
        MainWindow window({QStringLiteral("lumatra-swir-calib")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.windowTitle(), QStringLiteral("olvix.lumatra - Calib"));
        QCOMPARE(window.scan_button->text(), QStringLiteral("Scan"));
        QVERIFY(window.scan_button->isEnabled());
        QCOMPARE(window.download_button->text(), QStringLiteral("Download"));
        QVERIFY(!window.download_button->isEnabled());
        QVERIFY(window.threads.isEmpty());
        QVERIFY(window.workers.isEmpty());

        // The indicator belongs to the window, not to the central widget, and
        // showing the window does not show it.
        QCOMPARE(window.spinner->parentWidget(), &window);
        QVERIFY(!window.spinner->isVisible());
        QVERIFY(window.menuWidget() == nullptr);
    }

    void layoutOrder()
    {
        MainWindow window({});
        auto *layout = window.centralWidget()->layout();
        QVERIFY(layout);
        QCOMPARE(layout->count(), 3);
        QCOMPARE(layout->itemAt(0)->widget(), window.scan_button);
        QCOMPARE(layout->itemAt(1)->widget(), window.mutable_serials);
        QCOMPARE(layout->itemAt(2)->widget(), window.download_button);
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
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
