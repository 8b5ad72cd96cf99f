#pragma once

#include <QFile>
#include <QString>

#include "lumatra_swir/serials/fileoperations.h"

namespace lumatra_swir::serials {

// The new content of a file, written beside it and renamed over it once it is
// complete and on the disk: readers see the old file or the whole new one,
// also after a crash or a power loss.
//
// What QSaveFile does, with a name of this program's own: the new content is
// written to `<file>.lumatra-new`, so that the copy a process killed before
// the rename leaves is recognised and removed by the next write instead of
// staying beside the user's own copies of the file for good. Only one writer
// may write a file this way at a time (callers hold a lock for it).
//
// A link at `target` is written through: the file it leads to is replaced,
// the link stays. The new file gets the mode of the file it replaces.
// Writes are unbuffered, so a full volume fails the write itself.
class ReplacementFile
{
public:
    explicit ReplacementFile(const QString &target);
    // Removes the new file unless it was committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    // Removes what an earlier writer left at the new file's name and creates
    // it afresh (never through a link planted there).
    bool open();
    // The new file, open for writing after open().
    QFile &file() { return m_file; }
    // Puts the written content on the disk and renames the file over the
    // target, then makes the rename durable. On failure the new file is
    // removed and the target left as it was. `whenHeld`: whether a target
    // that another program holds is waited for.
    bool commit(WhenHeld whenHeld = WhenHeld::Wait);
    // Removes the new file; the target stays as it was.
    void cancel();

    // Whether commit() failed at the rename only (Windows refuses it while
    // another process holds the target open without FILE_SHARE_DELETE).
    bool renameRefused() const { return m_renameRefused; }
    QString errorString() const { return m_error; }

    // The name of the new file beside `target`.
    static QString newFilePath(const QString &target);
    // Removes what a writer of `target` that was killed before its rename
    // left; only for a caller that holds the lock for writing it.
    static void removeLeftover(const QString &target);

private:
    QString m_target;
    QFile m_file;
    QString m_error;
    bool m_renameRefused = false;
};

} // namespace lumatra_swir::serials
