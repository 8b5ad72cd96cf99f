#pragma once

#include "lumatra_swir/error/error.h"

#include <QString>

// A command that did not do all it was asked: main prints its message on
// standard error and exits with status 1.
class CommandError : public lumatra_swir::Error
{
public:
    CommandError(Kind kind, const QString &message) : lumatra_swir::Error(kind, message) {}
};
