#pragma once

#include <QList>
#include <QtGlobal>

namespace lumatra_swir::serials {
class Remote;
}

// The serials the share offers. The share client answers a failed listing
// with an empty list, which the window takes for an unreachable server; so
// does this, throwing CommandError with the window's text and the reason the
// client gives.
QList<quint64> shareListing(lumatra_swir::serials::Remote &remote);

// The connected cameras' serials (serials::connectedSerials, with the
// parameter-file guard); throws CommandError naming the reason.
QList<quint64> connectedCameras();
