#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// What the last scan found. The scan worker replaces both lists while it
// holds scan_mutex; GUI-thread code reads them only after the worker's
// `finished` has arrived or before the next scan thread starts, so readers
// do not lock.
namespace lumatra_swir::gui {

// Connected cameras, in the order the camera SDK opened them.
extern QList<quint64> connected_serials;
// Serial numbers the share offers, in listing order; empty when the server
// could not be reached.
extern QList<quint64> server_serials;
// Why the camera scan failed (lock, journal or parameter file, named in the
// text), and why the listing offered nothing; empty when it did not fail.
extern QString camera_scan_failure;
extern QString listing_failure;
extern QMutex scan_mutex;

} // namespace lumatra_swir::gui
