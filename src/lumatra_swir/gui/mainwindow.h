#pragma once

#include "lumatra_swir/core/downloadresults.h"
#include "lumatra_swir/gui/mutableserialwidget.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>

class QPushButton;
class QThread;
class BusyIndicator;

namespace lumatra_swir::gui {

class DownloadProgress;
class TrustStoreLoader;
class Worker;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(const QStringList &argv, QWidget *parent = nullptr);

    // Loads the trust store in the background once the shown window is on
    // screen; no task starts before it is loaded. Without this call (tests
    // install their own trust store) tasks do not wait.
    void loadTrustStoreWhenShown();

    // For the end of the program, once the window is closed: asks every
    // running task to stop, waits until the SDK parameter file is back as it
    // was (a running enumeration is allowed to finish, up to `guardLimit`),
    // then up to `taskLimit` for the tasks' threads to end. A download that
    // stops removes its partial archive and staged files. Returns whether
    // every thread has ended; when one has not, the caller must end the
    // process without tearing down what that thread still uses.
    bool endTasks(std::chrono::milliseconds guardLimit, std::chrono::milliseconds taskLimit);

    BusyIndicator *spinner = nullptr;
    QPushButton *scan_button = nullptr;
    MutableSerialWidget *mutable_serials = nullptr;
    QPushButton *download_button = nullptr;
    // Shown, below the Download button, only while a download task runs.
    QPushButton *cancel_button = nullptr;
    // Live tasks: these registries own them until their completion handlers
    // hand them to deferred deletion.
    QSet<QThread *> threads;
    QSet<Worker *> workers;

public Q_SLOTS:
    void scanClicked(bool checked);
    void showDownloadOption();
    void downloadClicked(QList<quint64> serials);
    // Asks every running download to stop; their serials that were not
    // installed come back as failures, as any failed download does.
    void cancelClicked();
    void transformDownloadButton(const lumatra_swir::core::DownloadResults &results);
    void showDeployInfo(const lumatra_swir::core::DownloadResults &results);
    void deleteWorker(lumatra_swir::gui::Worker *worker);
    void deleteThread(QThread *thread);

private:
    // A worker whose correction-data folder cannot be created would fail
    // every step; the user is told which folder and why, and no task starts.
    std::unique_ptr<Worker> createWorker(QList<quint64> serials);
    // The thread of a new task, with what every task wires between its
    // worker `w`, that thread and the window: `w` moves to the thread and
    // `job` runs when it starts; `finished` ends the thread, hands the
    // results to `showResults` of the serial panel and frees the worker; the
    // thread's end stops the spinner and frees the thread.
    template<typename Finished, typename ShowResults>
    std::unique_ptr<QThread> wireTask(Worker *w, void (Worker::*job)(), Finished finished,
                                      ShowResults showResults);
    // Hands a started task to the registries.
    void adopt(std::unique_ptr<Worker> worker, std::unique_ptr<QThread> thread);
    // The bar of the camera whose archive `worker` fetches, made on the first
    // count of each transfer (a serial may stand twice in one task).
    void showProgress(Worker *worker, quint64 serial, qint64 received, qint64 expected);
    void showUnpacking(Worker *worker, quint64 serial);
    void endProgress(Worker *worker);

    TrustStoreLoader *m_trustStore = nullptr;
    // Holds the bars; hidden while it has none.
    QWidget *m_progressArea = nullptr;
    // One bar per download task: a task fetches one archive at a time. Keyed
    // by the worker, which stays alive until its download_finished.
    QHash<Worker *, DownloadProgress *> m_progress;
    // The download tasks among `threads`: Cancel stops these, never a scan.
    QSet<QThread *> m_downloadThreads;
};

} // namespace lumatra_swir::gui
