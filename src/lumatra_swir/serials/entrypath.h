#pragma once

#include <QString>
#include <QStringList>

namespace lumatra_swir::serials {

// The path components below the target folder that an archive entry called
// `name` is written to. "/" and "\" both separate; a drive letter, a UNC
// prefix and leading separators are dropped, and so are empty, "." and ".."
// components; in each component the characters : < > | " ? * become "_" and
// trailing dots and blanks go, and components left empty are dropped. An
// empty result means the entry names no path below the target.
QStringList entryPathComponents(const QString &name);

} // namespace lumatra_swir::serials
