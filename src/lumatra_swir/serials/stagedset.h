#pragma once

#include "lumatra_swir/core/filesystemsync.h"
#include "lumatra_swir/serials/unziphook.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace lumatra_swir::serials {

class StagedFile;

// The files of one archive, staged beside their targets, installed together:
// either every target gets its new file, or (on any failure) every target
// keeps what it had and the staged files go. A process killed in the middle
// of install() leaves a mixed set, with the record of its moves in `root`
// (.lumatra-<serial>-moves): the next installation of the serial first calls
// recover(), which completes that set when every new file had been placed,
// or else puts every original back. The caller holds the serial's
// SerialLock.
//
// An archive may hold a hundred thousand entries: the set keeps each file as
// a few numbers into one UTF-8 text of names and one table of folders, not
// as paths, and its record is written as it is made.
class StagedSet
{
public:
    // `root`: the folder of the installation, where the record goes.
    // `files`: how many files will be added. Made before they are staged
    // (see core::FileSystemSync).
    StagedSet(quint64 serial, const QString &root, qsizetype files);
    // Removes the staged files that did not reach their targets.
    ~StagedSet();
    StagedSet(const StagedSet &) = delete;
    StagedSet &operator=(const StagedSet &) = delete;

    // What a killed install() of `serial` into `root` left, settled: the
    // originals set aside are removed only when the whole new set stands,
    // else put back, and the new files without an original go. Throws
    // serials::Error when the record cannot be read or an original cannot be
    // put back; the record then stays for the next attempt.
    static void recover(const QString &root, quint64 serial);

    // Whether each staged file must be synced to the disk when it is
    // finished (StagedFile::finish); else install() syncs them all at once.
    bool syncsEachFile() const { return m_syncEach; }
    // Takes over a finished staged file: from now on the set answers for it.
    void add(StagedFile &file);
    qsizetype size() const { return static_cast<qsizetype>(m_files.size()); }
    quint64 serial() const { return m_serial; }

    // Renames every staged file over its target, in the order they were
    // added (of two with the same target the later wins). An installed file
    // is first renamed aside, so that a rename refused halfway (on Windows a
    // file another program holds open) can be undone; the files set aside
    // are removed at the end. A link at a target is replaced, never followed;
    // a folder at a target fails the whole set before anything moves.
    // Calls `hook` (when given) after each rename. Throws serials::Error.
    void install(UnzipHook hook);

private:
    // Up to this many files each is synced on its own (a few journal
    // commits); beyond, the file system at once.
    static constexpr qsizetype syncEachUpTo = 64;

    struct File
    {
        quint32 folder = 0;  // in m_folders
        quint32 name = 0;    // where its target's name starts in m_names (UTF-8)
        quint32 staging = 0; // where its staging name's suffix starts in m_names
        quint16 nameLength = 0;
        quint8 stagingLength = 0;  // of the suffix
        bool hasAside : 1 = false; // a file is at its target before the renames
        bool setAside : 1 = false; // that file has been renamed aside
        bool placed : 1 = false;   // renamed over its target
    };

    QString stagedPath(const File &file) const;
    QString target(const File &file) const;
    QString aside(const File &file) const;
    void checkTargets();
    void writeRecord(const QString &path) const;
    // Undoes the first `count` moves in reverse order; returns what could not
    // be undone.
    QStringList undo(size_t count);

    quint64 m_serial;
    QString m_root;
    core::FileSystemSync m_fileSystemSync;
    bool m_syncEach;
    QStringList m_folders;
    QHash<QString, quint32> m_folderIndex;
    QByteArray m_names;
    std::vector<File> m_files;
};

} // namespace lumatra_swir::serials
