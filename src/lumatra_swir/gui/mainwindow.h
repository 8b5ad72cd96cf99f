#pragma once

#include <QMainWindow>
#include <QSet>
#include <QStringList>

class QPushButton;
class QThread;
class BusyIndicator;

namespace lumatra_swir::gui {

class Worker;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(const QStringList &argv, QWidget *parent = nullptr);

    BusyIndicator *spinner = nullptr;
    QPushButton *scan_button = nullptr;
    QWidget *mutable_serials = nullptr;
    QPushButton *download_button = nullptr;
    // Live tasks: these registries own them until their completion handlers
    // hand them to deferred deletion.
    QSet<QThread *> threads;
    QSet<Worker *> workers;

public Q_SLOTS:
    void scanClicked(bool checked);
    void deleteWorker(lumatra_swir::gui::Worker *worker);
    void deleteThread(QThread *thread);
};

} // namespace lumatra_swir::gui
