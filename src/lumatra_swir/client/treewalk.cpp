#include "lumatra_swir/client/treewalk.h"

#include "lumatra_swir/client/folderlink.h"
#include "lumatra_swir/client/folderlisting.h"
#include "lumatra_swir/core/datadirectory.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace lumatra_swir::client {

namespace {

QString forwardSlashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

TreeWalk::TreeWalk(const QString &root)
{
    if (!root.isEmpty())
        m_pending.append({root, QString()});
}

std::optional<TreeWalk::File> TreeWalk::next()
{
    while (m_nextFile >= m_files.size()) {
        if (m_pending.isEmpty())
            return std::nullopt;
        const Folder folder = m_pending.takeLast();
        list(folder);
    }
    return m_files.at(m_nextFile++);
}

void TreeWalk::list(const Folder &folder)
{
    m_files.clear();
    m_nextFile = 0;
    QList<Folder> subfolders;
    const FolderListing listing = listFolder(folder.path);
    for (const FolderListing::Entry &entry : listing.entries) {
        if (!entry.unnameable.isEmpty()) {
            // The shown name may hold backslashes of its own (escapes).
            m_files.append({core::joinPath(forwardSlashes(folder.path), {entry.shownName},
                                           QLatin1Char('/'), u"/\\"),
                            core::joinPath(forwardSlashes(folder.relative), {entry.shownName},
                                           QLatin1Char('/'), u"/\\"),
                            File::Kind::Unnameable, entry.unnameable});
            continue;
        }
        // The root's relative path is empty: its files' are their names.
        const QString path = core::joinPath(folder.path, {entry.name}, QLatin1Char('/'), u"/\\");
        const QString relative =
            core::joinPath(folder.relative, {entry.name}, QLatin1Char('/'), u"/\\");
        const QFileInfo info(path);
        // Following a link could leave the root, or walk in circles.
        if (isFolderLink(info))
            continue;
        if (info.isDir()) {
            subfolders.append({path, relative});
        } else if (info.exists() && !info.isFile()) {
            m_files.append({forwardSlashes(path), forwardSlashes(relative), File::Kind::NotRegular,
                            QString()});
        } else {
            // A link that leads nowhere goes on too: its upload says why it
            // cannot be read.
            m_files.append(
                {forwardSlashes(path), forwardSlashes(relative), File::Kind::Regular, QString()});
        }
    }
    if (!listing.error.isEmpty())
        m_files.append({forwardSlashes(folder.path), forwardSlashes(folder.relative),
                        File::Kind::UnreadableFolder, listing.error});
    std::reverse(subfolders.begin(), subfolders.end());
    m_pending.append(subfolders);
}

} // namespace lumatra_swir::client
