#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumatra_swir::client {

// Depth-first, top-down walk over the files below a folder: a folder's files
// in the order the file system lists them, then each of its subfolders in
// listing order in the same way. Nothing is sorted or filtered; links to
// folders (on Windows also junctions and other reparse points) are not
// followed; a folder that cannot be read yields nothing.
// Each folder is listed when the walk reaches it.
class TreeWalk
{
public:
    struct File
    {
        QString localPath;    // the folder's path joined with the name, "\" turned into "/"
        QString relativePath; // below the walk's root, "\" turned into "/"
    };

    explicit TreeWalk(const QString &root);

    std::optional<File> next();

private:
    struct Folder
    {
        QString path;
        QString relative; // empty for the root
    };

    void list(const Folder &folder);

    QList<Folder> _pending; // a stack: the next folder to list is last
    QList<File> _files;
    qsizetype _nextFile = 0;
};

} // namespace lumatra_swir::client
