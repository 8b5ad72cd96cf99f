/*
 * Defines the storage for the shared scan results, empty at start.
 */
#include "lumatra_swir/gui/scanresults.h"

namespace lumatra_swir::gui {

QList<quint64> connected_serials;
QList<quint64> server_serials;
QString camera_scan_failure;
QString listing_failure;
QMutex scan_mutex;

} // namespace lumatra_swir::gui
