#pragma once

#include <QString>

#include <optional>

namespace lumatra_swir::serials {

// Where a ParameterFileGuard keeps the files of its own for one parameter
// file: its lock, the journal of the key and the text of a rewrite in place.
struct GuardPlace
{
    QString lock;
    QString journal;
    QString rewrite;

    // Beside the file, `<file>.lumatra-lock` and so on: every user and program
    // that scans with the file finds them.
    static GuardPlace besideFile(const QString &parameterFile);
    // For a folder that refuses new files: in a folder of this user's own
    // (`lumatra-swir` in the user's local application data), the names made
    // of the file's name and a digest of its path, as one user may scan with
    // several data directories. Only this user's scans find them there. None
    // when the system names no such folder.
    static std::optional<GuardPlace> ofThisUser(const QString &parameterFile);

    QString folder() const;
};

} // namespace lumatra_swir::serials
