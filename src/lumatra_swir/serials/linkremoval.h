#pragma once

#include <QFileInfo>
#include <QString>

namespace lumatra_swir::serials {

// A symbolic link, or on Windows a junction: what an installation replaces
// instead of writing through it.
bool isLink(const QFileInfo &info);

// Removes the link at `path` itself, never what it leads to. Returns whether
// it went; the caller names the failure in its own terms.
[[nodiscard]] bool removeLink(const QString &path);

} // namespace lumatra_swir::serials
