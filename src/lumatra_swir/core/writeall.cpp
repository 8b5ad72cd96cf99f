/*
 * Feeds a device the unwritten rest until none is left.
 */
#include "lumatra_swir/core/writeall.h"

#include <QIODevice>

namespace lumatra_swir::core {

bool writeAll(QIODevice &device, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qint64 written = device.write(bytes.data(), bytes.size());
        // Zero counts as failure too, or the loop could spin forever.
        if (written <= 0)
            return false;
        bytes = bytes.sliced(written);
    }
    return true;
}

} // namespace lumatra_swir::core
