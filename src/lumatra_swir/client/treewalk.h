#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumatra_swir::client {

// Depth-first, top-down walk over the files below a folder: a folder's files
// in the order the file system lists them, then each of its subfolders in
// listing order in the same way. Nothing is sorted; links to folders (on
// Windows also junctions and other reparse points) are not followed. What
// cannot be uploaded comes out too, told apart by its kind: something that
// is no regular file (a FIFO, a socket, a device), a name that cannot be
// told as text, a folder that cannot be read.
// Each folder is listed when the walk reaches it.
class TreeWalk
{
public:
    struct File
    {
        enum class Kind
        {
            Regular,          // a regular file, or an entry that may be one (a link)
            NotRegular,       // exists and is neither a file nor a folder
            Unnameable,       // its name cannot be told as text; `reason` says why
            UnreadableFolder, // a folder whose entries could not be read; `reason` says why
        };

        QString localPath;    // the folder's path joined with the name, "\" turned into "/"
        QString relativePath; // below the walk's root, "\" turned into "/"
        Kind kind = Kind::Regular;
        QString reason;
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

    QList<Folder> m_pending; // a stack: the next folder to list is last
    QList<File> m_files;
    qsizetype m_nextFile = 0;
};

} // namespace lumatra_swir::client
