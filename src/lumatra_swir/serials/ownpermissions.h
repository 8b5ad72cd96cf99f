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
// then. Linux: the file has a POSIX access control list. QSaveFile carries
// only the mode over to a replacement, and takeOverOwner() owner and group.
bool carriesOwnPermissions(const QString &path);

// Gives the open replacement `handle` (a C runtime descriptor, as
// QFileDevice::handle() returns it) the owner and group of the file at
// `original` (a link: the file it leads to), unless it has them already.
// False when that is not allowed (POSIX: changing the owner needs root,
// a group needs membership), so that replacing the file would hand it to
// another user; the caller then rewrites the file in place.
//
// POSIX only. Windows: always true; the owner of a replacement is the user
// who writes it, and the permissions that matter there are those of
// carriesOwnPermissions().
bool takeOverOwner(const QString &original, int handle);

} // namespace lumatra_swir::serials
