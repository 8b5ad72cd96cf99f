#include "lumatra_swir/gui/worker.h"

namespace lumatra_swir::gui {

Worker::Worker(QList<quint64> download_serials, QObject *parent)
    : QObject(parent), down_serials(std::move(download_serials))
{
}

void Worker::scan()
{
    Q_EMIT finished();
}

void Worker::download()
{
    Q_EMIT download_finished({});
}

} // namespace lumatra_swir::gui
