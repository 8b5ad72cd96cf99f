#pragma once

#include "lumatra_swir/core/downloadresults.h"
#include "lumatra_swir/serials/remote.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>

#include <optional>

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
    // Downloads down_serials one after the other. Once its thread is asked
    // to stop (QThread::requestInterruption), the serial in progress fails,
    // no further serial is attempted, and every serial not installed counts
    // as failed.
    void download();

Q_SIGNALS:
    void finished();
    void download_finished(const lumatra_swir::core::DownloadResults &results);
    void failed_downloads(const QList<quint64> &fails);
    // For each serial of failed_downloads, before it: why, as `lumatra-swir
    // install` says it after "not installed: ".
    void download_failed(quint64 serial, const QString &reason);
    // While an archive arrives: bytes so far and in all (-1 while unknown),
    // at most about ten times a second, the last count always included.
    void download_progress(quint64 serial, qint64 received, qint64 expected);
    // Once per downloaded archive, when its unpacking begins.
    void unpacking(quint64 serial);

private:
    void reportProgress(quint64 serial, qint64 received, qint64 expected);
    void flushProgress();

    // The count that the throttle held back, sent at the latest when the
    // transfer ends. One transfer runs at a time, so one is enough.
    struct PendingProgress
    {
        quint64 serial = 0;
        qint64 received = 0;
        qint64 expected = -1;
    };
    std::optional<PendingProgress> m_pendingProgress;
    QElapsedTimer m_sinceProgress;
};

} // namespace lumatra_swir::gui
