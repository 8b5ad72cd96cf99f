#pragma once

#include <QByteArrayView>

class QIODevice;

namespace lumatra_swir::core {

// Writes all of `bytes`, going on after a short write: on a volume that fills
// up, an unbuffered write first stores what fits and returns less, and only
// the next one fails with the system's reason, which the device then holds
// in errorString(). Returns whether everything was written.
[[nodiscard]] bool writeAll(QIODevice &device, QByteArrayView bytes);

} // namespace lumatra_swir::core
