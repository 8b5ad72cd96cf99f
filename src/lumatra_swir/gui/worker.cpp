#include "lumatra_swir/gui/worker.h"

#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/error/error.h"
#include "lumatra_swir/gui/scanresults.h"
#include "lumatra_swir/serials/connectedserials.h"
#include "lumatra_swir/serials/downloadattempt.h"

#include <QMetaType>
#include <QMutexLocker>
#include <QThread>

#include <chrono>
#include <exception>
#include <functional>
#include <utility>
#include <variant>

namespace lumatra_swir::gui {

namespace {

// curl reports every few kilobytes; the GUI redraws a bar for each count it
// gets, and a fast link would flood its event queue.
constexpr std::chrono::milliseconds progressInterval{100};

bool stopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

// Runs `step` and hands back its list; an error of any kind is logged, kept
// in `failure` and leaves the list empty, so that a scan always completes and
// always signals.
QList<quint64> scanStep(const QString &what, const std::function<QList<quint64>()> &step,
                        QString &failure)
{
    failure.clear();
    try {
        return step();
    } catch (const std::exception &error) {
        failure = shownText(error);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    LUMATRA_ERROR(what + failure);
    return {};
}

} // namespace

Worker::Worker(QList<quint64> download_serials, QObject *parent)
    : QObject(parent), down_serials(std::move(download_serials))
{
    // The result map crosses from the worker thread to the GUI thread.
    qRegisterMetaType<core::DownloadResults>();
    // The hooks run on the worker's thread, as does everything that touches
    // the throttle's state.
    remote.onProgress = [this](quint64 serial, qint64 received, qint64 expected) {
        reportProgress(serial, received, expected);
    };
    remote.onUnpacking = [this](quint64 serial) {
        flushProgress();
        Q_EMIT unpacking(serial);
    };
}

void Worker::scan()
{
    LUMATRA_INFO(QStringLiteral("scan ..."));
    {
        const QMutexLocker lock(&scan_mutex);
        // Cameras first: the server is asked only after the enumeration.
        connected_serials = scanStep(
            QStringLiteral("Camera scan failed: "), [] { return serials::connectedSerials(); },
            camera_scan_failure);
        server_serials = scanStep(
            QStringLiteral("Server listing failed: "), [this] { return remote.availableSerials(); },
            listing_failure);
        if (server_serials.isEmpty() && listing_failure.isEmpty())
            listing_failure = remote.listingFailure();
    }
    Q_EMIT finished();
}

void Worker::download()
{
    LUMATRA_INFO(QStringLiteral("download ...: ") + core::render::list(down_serials));
    core::DownloadResults results;
    QList<quint64> fails;
    bool cancelled = false;
    // Said once, whether the stop came between two serials or ended one.
    const auto noticeCancel = [&cancelled] {
        if (cancelled || !stopRequested())
            return;
        cancelled = true;
        LUMATRA_WARNING(QStringLiteral("Download cancelled"));
    };
    for (const quint64 serial : std::as_const(down_serials)) {
        noticeCancel();
        std::optional<core::DownloadResults> result;
        QString reason = QStringLiteral("the download was cancelled before it started");
        if (!cancelled) {
            m_pendingProgress.reset();
            m_sinceProgress.invalidate();
            auto outcome = serials::attemptDownload(remote, serial);
            if (auto *installed = std::get_if<core::DownloadResults>(&outcome))
                result = std::move(*installed);
            else
                reason = std::get<QString>(outcome);
            // A transfer that failed still shows how far it got.
            flushProgress();
        }
        if (!result) {
            LUMATRA_WARNING(QStringLiteral("Download <") + QString::number(serial) +
                            QStringLiteral("> failed!"));
            fails.append(serial);
            Q_EMIT download_failed(serial, reason);
            noticeCancel();
            continue;
        }
        // Installed, even when the stop came after its last file: it stays
        // a result.
        results.merge(*result);
    }
    LUMATRA_INFO(QStringLiteral("download succeeds: ") + core::render::map(results));
    Q_EMIT download_finished(results);
    if (!fails.isEmpty()) {
        LUMATRA_INFO(QStringLiteral("download failed for: ") + core::render::list(fails));
        Q_EMIT failed_downloads(fails);
    }
}

void Worker::reportProgress(quint64 serial, qint64 received, qint64 expected)
{
    const bool complete = expected >= 0 && received >= expected;
    if (!complete && m_sinceProgress.isValid() &&
        m_sinceProgress.elapsed() < progressInterval.count()) {
        m_pendingProgress = PendingProgress{serial, received, expected};
        return;
    }
    m_pendingProgress.reset();
    m_sinceProgress.start();
    Q_EMIT download_progress(serial, received, expected);
}

void Worker::flushProgress()
{
    if (!m_pendingProgress)
        return;
    const PendingProgress last = *m_pendingProgress;
    m_pendingProgress.reset();
    Q_EMIT download_progress(last.serial, last.received, last.expected);
}

} // namespace lumatra_swir::gui
