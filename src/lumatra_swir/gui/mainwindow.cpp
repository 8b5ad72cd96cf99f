#include "lumatra_swir/gui/mainwindow.h"

#include "BusyIndicator/busyindicator.h"
#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/error/error.h"
#include "lumatra_swir/gui/downloadprogress.h"
#include "lumatra_swir/gui/messagebox.h"
#include "lumatra_swir/gui/mutableserialwidget.h"
#include "lumatra_swir/gui/scanresults.h"
#include "lumatra_swir/gui/truststoreloader.h"
#include "lumatra_swir/gui/worker.h"
#include "lumatra_swir/serials/parameterfileguard.h"
#include "lumatra_swir/serials/remote.h"

#include <QDeadlineTimer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <exception>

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
    mutable_serials = new MutableSerialWidget(central);
    download_button = new QPushButton(QStringLiteral("Download"), central);
    download_button->setEnabled(false);
    m_progressArea = new QWidget(central);
    auto *progressLayout = new QVBoxLayout(m_progressArea);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    m_progressArea->hide();
    cancel_button = new QPushButton(QStringLiteral("Cancel"), central);
    connect(cancel_button, &QPushButton::clicked, this, &MainWindow::cancelClicked);
    cancel_button->hide();

    layout->addWidget(scan_button);
    layout->addWidget(mutable_serials);
    layout->addWidget(download_button);
    layout->addWidget(m_progressArea);
    layout->addWidget(cancel_button);
    setCentralWidget(central);
}

void MainWindow::loadTrustStoreWhenShown()
{
    if (!m_trustStore)
        m_trustStore = new TrustStoreLoader(windowHandle(), this);
}

template<typename Finished, typename ShowResults>
std::unique_ptr<QThread> MainWindow::wireTask(Worker *w, void (Worker::*job)(), Finished finished,
                                              ShowResults showResults)
{
    auto thread = std::make_unique<QThread>();
    QThread *const t = thread.get();
    w->moveToThread(t);
    connect(t, &QThread::started, w, job);
    // Directly, from the task's thread: its end must not wait for the GUI
    // loop, which no longer runs once the window is closed (endTasks()).
    connect(w, finished, t, &QThread::quit, Qt::DirectConnection);
    connect(w, finished, mutable_serials, showResults);
    connect(w, finished, this, [this, w] { deleteWorker(w); });
    connect(t, &QThread::finished, spinner, &BusyIndicator::stop);
    connect(t, &QThread::finished, this, [this, t] { deleteThread(t); });
    return thread;
}

void MainWindow::scanClicked(bool checked)
{
    LUMATRA_DEBUG(QStringLiteral("scan_button clicked!: ") + core::render::boolean(checked) +
                  QStringLiteral(" -> ") + QString::number(threads.size()));
    scan_button->setText(QStringLiteral("Rescan"));
    // No scan thread runs here (Scan is disabled while one does), so the
    // previous scan's results can be read without the lock.
    LUMATRA_DEBUG(core::render::list(server_serials));

    std::unique_ptr<Worker> worker = createWorker({});
    if (!worker)
        return;
    Worker *const w = worker.get();
    std::unique_ptr<QThread> thread =
        wireTask(w, &Worker::scan, &Worker::finished, &MutableSerialWidget::showScanResults);
    QThread *const t = thread.get();
    connect(t, &QThread::finished, scan_button, [this] { scan_button->setEnabled(true); });
    connect(t, &QThread::finished, this, &MainWindow::showDownloadOption);
    connect(t, &QThread::finished, w, &QObject::deleteLater);

    t->start();
    scan_button->setEnabled(false);
    spinner->start();
    mutable_serials->setEnabled(false);
    adopt(std::move(worker), std::move(thread));
}

void MainWindow::showDownloadOption()
{
    mutable_serials->setEnabled(true);

    QList<quint64> chosen;
    if (connected_serials.size() == 1) {
        download_button->setText(QStringLiteral("Download for connected camera"));
        chosen = {connected_serials.first()};
    } else if (connected_serials.size() > 1) {
        download_button->setText(QStringLiteral("Download for connected cameras"));
        chosen = connected_serials;
    } else {
        // The typed serial number is read when the button is clicked.
        download_button->setText(QStringLiteral("Download for specified camera"));
    }

    if (server_serials.isEmpty()) {
        download_button->setEnabled(false);
        LUMATRA_WARNING(QStringLiteral("No connection to Norvane server established."));
    } else {
        download_button->setEnabled(true);
    }

    disconnect(download_button, &QPushButton::clicked, nullptr, nullptr);
    connect(download_button, &QPushButton::clicked, this,
            [this, chosen] { downloadClicked(chosen); });
}

void MainWindow::downloadClicked(QList<quint64> serials)
{
    LUMATRA_INFO(QStringLiteral("Start Downloading"));
    if (serials.isEmpty()) {
        const std::optional<quint64> typed = mutable_serials->getUserInputSerial();
        if (typed && *typed != 0)
            serials.append(*typed);
    }

    std::unique_ptr<Worker> worker = createWorker(serials);
    if (!worker)
        return;
    Worker *const w = worker.get();
    std::unique_ptr<QThread> thread = wireTask(w, &Worker::download, &Worker::download_finished,
                                               &MutableSerialWidget::showDownloadResults);
    QThread *const t = thread.get();
    connect(t, &QThread::finished, w, &QObject::deleteLater);
    connect(w, &Worker::download_finished, this, &MainWindow::transformDownloadButton);
    connect(w, &Worker::download_failed, mutable_serials,
            &MutableSerialWidget::noteDownloadFailure);
    connect(w, &Worker::failed_downloads, mutable_serials, &MutableSerialWidget::showDownloadFails);
    connect(w, &Worker::download_progress, this,
            [this, w](quint64 serial, qint64 received, qint64 expected) {
                showProgress(w, serial, received, expected);
            });
    connect(w, &Worker::unpacking, this, [this, w](quint64 serial) { showUnpacking(w, serial); });
    connect(w, &Worker::download_finished, this, [this, w] { endProgress(w); });

    t->start();
    // Scan keeps its state: a rescan may run while this download does.
    download_button->setEnabled(false);
    spinner->start();
    mutable_serials->setEnabled(false);
    m_downloadThreads.insert(t);
    cancel_button->setEnabled(true);
    cancel_button->show();
    adopt(std::move(worker), std::move(thread));
}

void MainWindow::cancelClicked()
{
    LUMATRA_DEBUG(QStringLiteral("cancel_button clicked!: ") +
                  QString::number(m_downloadThreads.size()));
    // Each download notices within a fraction of a second, deletes its
    // partial archive and reports through its usual signals; the window goes
    // on as after any download.
    for (QThread *thread : std::as_const(m_downloadThreads))
        thread->requestInterruption();
    cancel_button->setEnabled(false);
}

void MainWindow::transformDownloadButton(const core::DownloadResults &results)
{
    if (results.isEmpty()) {
        download_button->setText(QStringLiteral("Download failed"));
        download_button->setEnabled(false);
        return;
    }
    download_button->setText(QStringLiteral("More Information: install on offline PC ... "));
    download_button->setEnabled(true);
    download_button->disconnect();
    connect(download_button, &QPushButton::clicked, this,
            [this, results] { showDeployInfo(results); });
}

void MainWindow::showDeployInfo(const core::DownloadResults &)
{
    // The same note whatever was downloaded: it names the files by pattern.
    const QString text =
        QStringLiteral("Copy correction data from  ''") + serials::defaultOutputDirectory() +
        core::pathSeparator() +
        QStringLiteral("''  to the equivalent path of the PC to which the olvix.lumatra is "
                       "connected.\n\n"
                       "Correction data has the following filenames:\n"
                       "\t- <serial no>_b12\n"
                       "\t- <serial no>_w12\n\n"
                       "Or from the command line: \"lumatra-swir fetch <serial no> --to <folder>\" "
                       "on this PC, then \"lumatra-swir install-from <folder>\" on the other.");
    MessageBox::information(
        this, QStringLiteral("Info: How to transfer correction data to another PC"), text);
}

bool MainWindow::endTasks(std::chrono::milliseconds guardLimit, std::chrono::milliseconds taskLimit)
{
    for (QThread *thread : std::as_const(threads))
        thread->requestInterruption();
    // The key must not stay at "1": a scan in the middle of its enumeration
    // is let finish it, and no scan starts one any more.
    if (!serials::ParameterFileGuard::finishAll(guardLimit))
        LUMATRA_WARNING(QStringLiteral("parameter file still guarded at the end of the program"));
    const QDeadlineTimer deadline(taskLimit);
    bool ended = true;
    for (QThread *thread : std::as_const(threads))
        ended = thread->wait(deadline) && ended;
    return ended;
}

void MainWindow::deleteWorker(Worker *worker)
{
    // The worker lives in its task's thread, which has usually ended by the
    // time this queued call runs, and a deleteLater() posted to an ended
    // thread is never carried out. Its deferred deletion is therefore
    // requested by the thread itself, from QThread::finished, the last point
    // at which that thread still deletes objects; here it only leaves the
    // registry, and is not touched, since it may be gone already.
    workers.remove(worker);
}

void MainWindow::deleteThread(QThread *thread)
{
    threads.remove(thread);
    if (m_downloadThreads.remove(thread) && m_downloadThreads.isEmpty())
        cancel_button->hide();
    thread->deleteLater();
}

std::unique_ptr<Worker> MainWindow::createWorker(QList<quint64> serials)
{
    if (m_trustStore)
        m_trustStore->wait();
    try {
        return std::make_unique<Worker>(std::move(serials));
    } catch (const std::exception &error) {
        const QString reason = shownText(error);
        LUMATRA_ERROR(reason);
        MessageBox::critical(this, QStringLiteral("Correction data folder not available"), reason);
    }
    return nullptr;
}

void MainWindow::showProgress(Worker *worker, quint64 serial, qint64 received, qint64 expected)
{
    DownloadProgress *bar = m_progress.value(worker);
    // A bar that unpacks, or shows another camera, belongs to a transfer of
    // this task that is over.
    if (bar && (bar->serial() != serial || bar->isUnpacking())) {
        endProgress(worker);
        bar = nullptr;
    }
    if (!bar) {
        bar = new DownloadProgress(serial, m_progressArea);
        m_progressArea->layout()->addWidget(bar);
        m_progressArea->show();
        m_progress.insert(worker, bar);
    }
    bar->setReceived(received, expected);
}

void MainWindow::showUnpacking(Worker *worker, quint64 serial)
{
    DownloadProgress *const bar = m_progress.value(worker);
    if (bar && bar->serial() == serial)
        bar->setUnpacking();
}

void MainWindow::endProgress(Worker *worker)
{
    // Only the key is used: the worker may be gone already.
    DownloadProgress *const bar = m_progress.take(worker);
    if (!bar)
        return;
    // Out of the layout at once, deleted once the events that may still
    // refer to it are through.
    bar->hide();
    m_progressArea->layout()->removeWidget(bar);
    bar->deleteLater();
    if (m_progress.isEmpty())
        m_progressArea->hide();
}

void MainWindow::adopt(std::unique_ptr<Worker> worker, std::unique_ptr<QThread> thread)
{
    // From here the registries own both; the completion handlers hand them
    // to deferred deletion.
    workers.insert(worker.release());
    threads.insert(thread.release());
}

} // namespace lumatra_swir::gui
