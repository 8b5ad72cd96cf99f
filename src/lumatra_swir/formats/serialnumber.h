#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace lumatra_swir::formats {

// Archive names and typed text are parsed strictly: ASCII digits only (leading
// zeros allowed) that fit in 64 bits. Anything else is not a serial number.
std::optional<quint64> parseSerial(QStringView text);

} // namespace lumatra_swir::formats
