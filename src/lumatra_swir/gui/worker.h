#pragma once

#include "lumatra_swir/core/downloadresults.h"
#include "lumatra_swir/serials/remote.h"

#include <QList>
#include <QObject>

namespace lumatra_swir::gui {

// One background job, a scan or a download, run once in its own thread.
// Nothing it does throws past its slots: errors become log lines and results.
class Worker : public QObject
{
    Q_OBJECT

public:
    // Creates the correction-data folder when it is missing; throws
    // serials::Error naming the folder and the reason when that fails.
    explicit Worker(QList<quint64> download_serials = {}, QObject *parent = nullptr);

    serials::Remote remote;
    QList<quint64> down_serials;

public Q_SLOTS:
    // Enumerates the cameras, then lists the share, and publishes both in
    // connected_serials / server_serials.
    void scan();
    // Downloads down_serials one after the other.
    void download();

Q_SIGNALS:
    void finished();
    void download_finished(const lumatra_swir::core::DownloadResults &results);
    void failed_downloads(const QList<quint64> &fails);
};

} // namespace lumatra_swir::gui
