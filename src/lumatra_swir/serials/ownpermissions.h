#pragma once

#include <QString>

namespace lumatra_swir::serials {

// Whether the existing file at `path` carries permissions that a file newly
// created in its folder would not get, so that replacing the file would lose
// them.
//
// Windows: the DACL is protected from inheritance, holds an explicit
// (non-inherited) entry, or is a null DACL set on purpose ("everyone may do
// everything"); also when the DACL cannot be read, since nothing can be said
// then. POSIX: never; QSaveFile carries the mode over to the replacement,
// owner and group are not kept.
bool carriesOwnPermissions(const QString &path);

} // namespace lumatra_swir::serials
