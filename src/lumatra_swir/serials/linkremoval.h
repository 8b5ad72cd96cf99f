#pragma once

#include <QFileInfo>
#include <QString>

namespace lumatra_swir::serials {

// A symbolic link, or on Windows a junction: what an installation replaces
// instead of writing through it.
bool isLink(const QFileInfo &info);

// What is at `path`, looked at without following a link: on POSIX one
// lstat, for installations that look at every one of many targets.
enum class PathKind
{
    Missing,
    Link, // as isLink() says
    Folder,
    Other, // a file, or anything else that is not a link or a folder
};
PathKind pathKind(const QString &path);

// Removes the link at `path` itself, never what it leads to. Returns whether
// it went; the caller names the failure in its own terms.
[[nodiscard]] bool removeLink(const QString &path);

} // namespace lumatra_swir::serials
