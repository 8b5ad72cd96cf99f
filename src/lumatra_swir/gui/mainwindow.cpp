#include "lumatra_swir/gui/mainwindow.h"

#include "BusyIndicator/busyindicator.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/gui/worker.h"

#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace lumatra_swir::gui {

MainWindow::MainWindow(const QStringList &argv, QWidget *parent) : QMainWindow(parent)
{
    LUMATRA_INFO(core::render::list(argv));
    setWindowTitle(QStringLiteral("olvix.lumatra - Calib"));
    LUMATRA_DEBUG(QStringLiteral("MainWindow created"));

    spinner = new BusyIndicator(this);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    scan_button = new QPushButton(QStringLiteral("Scan"), central);
    connect(scan_button, &QPushButton::clicked, this, &MainWindow::scanClicked);
    // Stands in for the serial panel.
    mutable_serials = new QLabel(QStringLiteral("olvix.lumatra"), central);
    download_button = new QPushButton(QStringLiteral("Download"), central);
    download_button->setEnabled(false);

    layout->addWidget(scan_button);
    layout->addWidget(mutable_serials);
    layout->addWidget(download_button);
    setCentralWidget(central);
}

void MainWindow::scanClicked(bool checked)
{
    LUMATRA_DEBUG(QStringLiteral("scan_button clicked!: ") + core::render::boolean(checked) +
                  QStringLiteral(" -> ") + QString::number(threads.size()));
}

void MainWindow::deleteWorker(Worker *worker)
{
    workers.remove(worker);
    worker->deleteLater();
}

void MainWindow::deleteThread(QThread *thread)
{
    threads.remove(thread);
    thread->deleteLater();
}

} // namespace lumatra_swir::gui
