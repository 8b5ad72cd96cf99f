#pragma once

#include "lumatra_swir/error/error.h"

#include <QString>

namespace lumatra_swir::console {

// A command line that a program cannot carry out (an unknown command, a
// missing argument): the programs say why on standard error and end with
// exit status 2.
class UsageError : public lumatra_swir::Error
{
public:
    explicit UsageError(const QString &message) : lumatra_swir::Error(Kind::Usage, message) {}
};

} // namespace lumatra_swir::console
