#pragma once

// One folder of createSharedFolders, per system.

#include <QString>

namespace lumatra_swir::core {

// Creates `path` (its parent exists). `created` tells whether this call made
// it; one that exists already is no failure. Returns why it failed, or empty.
QString makeFolder(const QString &path, bool &created);

// Gives every local user the right to create, change and remove what is
// in the folder `path`, inherited by what is created there later. Returns
// why that failed, or empty.
QString shareWithEveryUser(const QString &path);

} // namespace lumatra_swir::core
