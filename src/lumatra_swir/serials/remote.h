#pragma once

#include "lumatra_swir/core/downloadresults.h"
#include "lumatra_swir/serials/remotelimits.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lumatra_swir::http {
class SessionPool;
}

namespace lumatra_swir::serials {

// <data>/olvix/genicam/correction_data, fixed once when the program loads.
const QString &defaultOutputDirectory();

// Client of the public share that publishes one ZIP archive per camera, and
// installer of those archives into the output directory.
//
// Its listings and downloads go out on the connections of the earlier ones
// (per thread): a run of many serial numbers makes one connection, with one
// TLS handshake. A Remote is destroyed on the thread that used it, or after
// that thread has ended.
class Remote
{
public:
    // Takes the server address and share code from serverConfig() (which
    // throws ConfigurationError for invalid ones). Creates `dir_path` with
    // its parents when nothing exists there; throws serials::Error naming the
    // folder and the reason when that fails. Sends nothing. The exchanges
    // keep to `limits`.
    explicit Remote(const QString &dir_path = defaultOutputDirectory(),
                    const RemoteLimits &limits = {});
    ~Remote();
    Remote(const Remote &) = delete;
    Remote &operator=(const Remote &) = delete;

    QString list_url;
    QString download_base_url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QString outdir;

    void setOutputDirectory(const QString &dir_path);

    // Blocking: each runs its operation on a private event loop.
    QList<quint64> availableSerials();
    std::optional<core::DownloadResults> downloadSerial(quint64 serial);

    // The operations behind the blocking calls. The Remote must outlive the
    // task: the download updates `headers` after awaiting the listing. The
    // download streams the archive to <outdir>/<serial>.zip and holds that
    // serial's SerialLock from its request to the end of unpacking, so one
    // thread must not run two downloads of the same serial at once.
    //
    // Both end early when their thread has been asked to stop: they throw
    // serials::Error, and the download deletes the archive it was writing.
    QCoro::Task<QList<quint64>> _availableSerials_async();
    QCoro::Task<std::optional<core::DownloadResults>> _downloadSerial_async(quint64 serial);

    // The listing and the download keep to the RemoteLimits given at
    // construction. Both follow at most http::maxRedirects redirects, to any
    // server (the public share sends no secret), but never from https to
    // plain http.

    // A listing body of more bytes is refused: the share's listing holds a
    // few hundred bytes per archive, and the body is kept whole to decode it.
    static constexpr qint64 listBodyLimit = 8 * 1024 * 1024;
    // How often a running listing or download looks whether its thread has
    // been asked to stop (QThread::requestInterruption): a stalled server
    // sends nothing that would make it look.
    static constexpr std::chrono::milliseconds stopCheckInterval{100};

    // Called on the download's thread while an archive arrives (bytes so
    // far, and in all, -1 while unknown), and once when its unpacking begins.
    std::function<void(quint64 serial, qint64 received, qint64 expected)> onProgress;
    std::function<void(quint64 serial)> onUnpacking;

    // Why the last listing offered nothing although the share may hold
    // archives (the server could not be reached or answered unusably: what
    // was logged at ERROR); empty when it did not fail so. A listing error
    // that is passed on carries its own text.
    const QString &listingFailure() const { return m_listingFailure; }
    // Why the last download gave no result (the serial is not offered, a TLS
    // failure); empty when it gave one or threw.
    const QString &downloadFailure() const { return m_downloadFailure; }

private:
    RemoteLimits m_limits;
    // Behind a pointer: the transport's headers bring the system's (on
    // Windows windows.h, whose macros clash with the window's names).
    std::unique_ptr<http::SessionPool> m_sessions;
    QString m_listingFailure;
    QString m_downloadFailure;
};

} // namespace lumatra_swir::serials
