#include "lumatra_swir/core/regularfile.h"

namespace lumatra_swir::core {

RegularFileError::RegularFileError(Kind kind, const QString &path, const QString &reason)
    : std::runtime_error((path + QLatin1String(": ") + reason).toStdString()), kind(kind),
      path(path), reason(reason)
{}

} // namespace lumatra_swir::core
