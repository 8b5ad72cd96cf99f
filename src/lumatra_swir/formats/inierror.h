#pragma once

#include "lumatra_swir/error/error.h"

#include <QString>

namespace lumatra_swir::formats {

// An INI file that cannot be read, parsed or written, or a look-up or change
// that its rules refuse. The message names the file and, for reading, the
// line and what is wrong with it.
class IniError : public lumatra_swir::Error
{
public:
    explicit IniError(const QString &message) : lumatra_swir::Error(Kind::Input, message) {}
};

} // namespace lumatra_swir::formats
