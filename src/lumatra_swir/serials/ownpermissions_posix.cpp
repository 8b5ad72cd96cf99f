#include "lumatra_swir/serials/ownpermissions.h"

namespace lumatra_swir::serials {

bool carriesOwnPermissions(const QString &)
{
    // The mode is copied to the replacement by QSaveFile; nothing else is
    // kept on replace for now.
    return false;
}

} // namespace lumatra_swir::serials
