#pragma once

#include <QList>
#include <QString>

namespace lumatra_swir::client {

// The entries of one folder in the order the file system gives them, "." and
// ".." left out, each name as it is stored, even one that cannot be made into
// text (Qt's own listing drops those without a word). Each platform has its
// own implementation file (folderlisting_posix.cpp, folderlisting_windows.cpp).
struct FolderListing
{
    struct Entry
    {
        QString name;       // empty when the stored name cannot be told as text
        QString shownName;  // the name for messages; undecodable parts escaped
        QString unnameable; // why the name cannot serve, empty when it can
    };

    QList<Entry> entries;
    QString error; // why the folder could not be read, empty when it was
};

FolderListing listFolder(const QString &path);

} // namespace lumatra_swir::client
