#include "lumatra_swir/client/treewalk.h"

#include "lumatra_swir/client/folderlink.h"
#include "lumatra_swir/client/folderlisting.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace lumatra_swir::client {

namespace {

QString join(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString forwardSlashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

TreeWalk::TreeWalk(const QString &root)
{
    if (!root.isEmpty())
        _pending.append({root, QString()});
}

std::optional<TreeWalk::File> TreeWalk::next()
{
    while (_nextFile >= _files.size()) {
        if (_pending.isEmpty())
            return std::nullopt;
        const Folder folder = _pending.takeLast();
        list(folder);
    }
    return _files.at(_nextFile++);
}

void TreeWalk::list(const Folder &folder)
{
    _files.clear();
    _nextFile = 0;
    QList<Folder> subfolders;
    const FolderListing listing = listFolder(folder.path);
    for (const FolderListing::Entry &entry : listing.entries) {
        if (!entry.unnameable.isEmpty()) {
            // The shown name may hold backslashes of its own (escapes).
            _files.append({join(forwardSlashes(folder.path), entry.shownName),
                           join(forwardSlashes(folder.relative), entry.shownName),
                           File::Kind::Unnameable, entry.unnameable});
            continue;
        }
        const QString path = join(folder.path, entry.name);
        const QString relative = join(folder.relative, entry.name);
        const QFileInfo info(path);
        // Following a link could leave the root, or walk in circles.
        if (isFolderLink(info))
            continue;
        if (info.isDir()) {
            subfolders.append({path, relative});
        } else if (info.exists() && !info.isFile()) {
            _files.append({forwardSlashes(path), forwardSlashes(relative), File::Kind::NotRegular,
                           QString()});
        } else {
            // A link that leads nowhere goes on too: its upload says why it
            // cannot be read.
            _files.append(
                {forwardSlashes(path), forwardSlashes(relative), File::Kind::Regular, QString()});
        }
    }
    if (!listing.error.isEmpty())
        _files.append({forwardSlashes(folder.path), forwardSlashes(folder.relative),
                       File::Kind::UnreadableFolder, listing.error});
    std::reverse(subfolders.begin(), subfolders.end());
    _pending.append(subfolders);
}

} // namespace lumatra_swir::client
