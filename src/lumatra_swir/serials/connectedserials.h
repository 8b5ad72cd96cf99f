#pragma once

#include <QList>
#include <QtGlobal>

namespace lumatra_swir::serials {

// Serial numbers of every camera the SDK can open, in opening order. The SDK
// parameter file's "SuppressWarnOnMissingCorrection" is "1" for the duration
// of the enumeration and restored afterwards. Throws serials::Error (and
// olvix::Error for SDK faults other than the refusal of a further camera).
QList<quint64> connectedSerials();

} // namespace lumatra_swir::serials
