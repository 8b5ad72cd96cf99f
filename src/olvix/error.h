#pragma once

#include "lumatra_swir/error/error.h"

#include <QString>

namespace olvix {

// Every failure of the camera SDK: a camera that cannot be opened (the end of
// an enumeration, too), read or closed. The message says what happened.
class Error : public lumatra_swir::Error
{
public:
    explicit Error(const QString &message) : lumatra_swir::Error(Kind::Camera, message) {}
};

} // namespace olvix
