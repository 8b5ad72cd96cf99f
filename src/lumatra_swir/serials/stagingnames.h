#pragma once

#include <QString>
#include <QtGlobal>

namespace lumatra_swir::serials {

// The names of the files an installation stages beside their targets:
// ".lumatra-<serial>-" and six letters or digits, and the same with ".old"
// for an installed file set aside while its replacement takes its place.
// Only the installation that holds the serial's SerialLock writes them, so
// whoever holds that lock may take any such file it finds for a leftover of a
// process that was stopped before it could clean up.
QString newStagingName(quint64 serial);
// The six letters or digits that tell one staging name of `serial` from
// another, and the name they make: sets of many files keep only those.
QStringView stagingSuffix(const QString &stagingName);
QString stagingName(quint64 serial, QStringView suffix);
QString setAsideName(const QString &stagingPath);
bool isStagingName(const QString &name, quint64 serial);

// Removes the leftovers of `serial` in `folder`: regular files with a staging
// name only, never a link or whatever one points to. A file that cannot be
// removed stays. The caller holds the serial's SerialLock for `folder`.
void removeStagingLeftovers(const QString &folder, quint64 serial);

} // namespace lumatra_swir::serials
