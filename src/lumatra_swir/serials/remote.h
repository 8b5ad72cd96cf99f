#pragma once

#include "lumatra_swir/core/downloadresults.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace lumatra_swir::serials {

// <data>/olvix/genicam/correction_data, fixed once when the program loads.
const QString &defaultOutputDirectory();

// Client of the public share that publishes one ZIP archive per camera, and
// installer of those archives into the output directory.
class Remote
{
public:
    // Creates `dir_path` with its parents when nothing exists there; throws
    // serials::Error naming the folder and the reason when that fails.
    explicit Remote(const QString &dir_path = defaultOutputDirectory());

    QString list_url;
    QString download_base_url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QString outdir;

    void setOutputDirectory(const QString &dir_path);

    // Blocking: each runs its operation on a private event loop.
    QList<quint64> availableSerials();
    std::optional<core::DownloadResults> downloadSerial(quint64 serial);

    QCoro::Task<QList<quint64>> _availableSerials_async();
    QCoro::Task<std::optional<core::DownloadResults>> _downloadSerial_async(quint64 serial);
};

} // namespace lumatra_swir::serials
