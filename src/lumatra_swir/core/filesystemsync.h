#pragma once

#include <QString>
#include <QStringList>

namespace lumatra_swir::core {

// Pushes the files written below a folder to the disk in one call per file
// system (Linux: syncfs) rather than one sync per file: for an archive of a
// hundred thousand small files the syncs cost more than the writing.
// Made before the files are written, so that a write-back error of any of
// them is reported (syncfs reports those since its descriptor was opened).
// Where the system has no such call (Windows flushes a whole volume only for
// administrators), available() is false and each file is synced on its own.
class FileSystemSync
{
public:
    explicit FileSystemSync(const QString &root);
    ~FileSystemSync();
    FileSystemSync(const FileSystemSync &) = delete;
    FileSystemSync &operator=(const FileSystemSync &) = delete;

    bool available() const { return m_root >= 0; }
    // Syncs the root's file system and that of each of `folders` (below the
    // root) that lies on another one. Returns whether the system confirmed
    // it; false when not available().
    bool sync(const QStringList &folders) const;

private:
    int m_root = -1;
};

} // namespace lumatra_swir::core
