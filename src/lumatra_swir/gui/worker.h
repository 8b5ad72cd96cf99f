#pragma once

#include "lumatra_swir/core/downloadresults.h"

#include <QList>
#include <QObject>

namespace lumatra_swir::gui {

// One background job (a scan or a download), run in its own thread.
class Worker : public QObject
{
    Q_OBJECT

public:
    explicit Worker(QList<quint64> download_serials = {}, QObject *parent = nullptr);

    QList<quint64> down_serials;

public Q_SLOTS:
    void scan();
    void download();

Q_SIGNALS:
    void finished();
    void download_finished(const lumatra_swir::core::DownloadResults &results);
    void failed_downloads(const QList<quint64> &fails);
};

} // namespace lumatra_swir::gui
