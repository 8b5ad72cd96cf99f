#include "lumatra_swir/gui/worker.h"

#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/gui/scanresults.h"
#include "lumatra_swir/serials/connectedserials.h"

#include <QMetaType>
#include <QMutexLocker>

#include <exception>
#include <functional>

namespace lumatra_swir::gui {

namespace {

// Runs `step` and hands back its list; an error of any kind is logged and
// leaves the list empty, so that a scan always completes and always signals.
QList<quint64> scanStep(const QString &what, const std::function<QList<quint64>()> &step)
{
    try {
        return step();
    } catch (const std::exception &error) {
        LUMATRA_ERROR(what + QString::fromUtf8(error.what()));
    } catch (...) {
        LUMATRA_ERROR(what + QStringLiteral("unknown error"));
    }
    return {};
}

} // namespace

Worker::Worker(QList<quint64> download_serials, QObject *parent)
    : QObject(parent), down_serials(std::move(download_serials))
{
    // The result map crosses from the worker thread to the GUI thread.
    qRegisterMetaType<core::DownloadResults>();
}

void Worker::scan()
{
    LUMATRA_INFO(QStringLiteral("scan ..."));
    {
        const QMutexLocker lock(&scan_mutex);
        // Cameras first: the server is asked only after the enumeration.
        connected_serials = scanStep(QStringLiteral("Camera scan failed: "),
                                     [] { return serials::connectedSerials(); });
        server_serials = scanStep(QStringLiteral("Server listing failed: "),
                                  [this] { return remote.availableSerials(); });
    }
    Q_EMIT finished();
}

void Worker::download()
{
    LUMATRA_INFO(QStringLiteral("download ...: ") + core::render::list(down_serials));
    core::DownloadResults results;
    QList<quint64> fails;
    for (const quint64 serial : std::as_const(down_serials)) {
        std::optional<core::DownloadResults> result;
        try {
            result = remote.downloadSerial(serial);
        } catch (const std::exception &error) {
            LUMATRA_ERROR(QStringLiteral("Connection issue: ") + QString::fromUtf8(error.what()));
        } catch (...) {
            LUMATRA_ERROR(QStringLiteral("Connection issue: unknown error"));
        }
        if (!result) {
            LUMATRA_WARNING(QStringLiteral("Download <") + QString::number(serial) +
                            QStringLiteral("> failed!"));
            fails.append(serial);
            continue;
        }
        results.merge(*result);
    }
    LUMATRA_INFO(QStringLiteral("download succeeds: ") + core::render::map(results));
    Q_EMIT download_finished(results);
    if (!fails.isEmpty()) {
        LUMATRA_INFO(QStringLiteral("download failed for: ") + core::render::list(fails));
        Q_EMIT failed_downloads(fails);
    }
}

} // namespace lumatra_swir::gui
