#include "lumatra_swir/client/treewalk.h"

#include "lumatra_swir/client/folderlink.h"

#include <QDir>
#include <QDirIterator>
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
    QDirIterator entries(folder.path,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        const QString name = info.fileName();
        const QString path = join(folder.path, name);
        const QString relative = join(folder.relative, name);
        // Following a link could leave the root, or walk in circles.
        if (isFolderLink(info))
            continue;
        if (info.isDir()) {
            subfolders.append({path, relative});
        } else {
            _files.append({forwardSlashes(path), forwardSlashes(relative)});
        }
    }
    std::reverse(subfolders.begin(), subfolders.end());
    _pending.append(subfolders);
}

} // namespace lumatra_swir::client
