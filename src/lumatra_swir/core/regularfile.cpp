/*
 * Builds the error for a refused path, keeping its parts readable beside the base class's message.
 */
#include "lumatra_swir/core/regularfile.h"

namespace lumatra_swir::core {

RegularFileError::RegularFileError(Refusal refusal, const QString &path, const QString &reason)
    : lumatra_swir::Error(Kind::FileSystem, path, reason), refusal(refusal), path(path),
      reason(reason)
{}

} // namespace lumatra_swir::core
