#pragma once

#include <QList>
#include <QMutex>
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
extern QMutex scan_mutex;

} // namespace lumatra_swir::gui
