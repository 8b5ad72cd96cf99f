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
            m_files.append({join(forwardSlashes(folder.path), entry.shownName),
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
