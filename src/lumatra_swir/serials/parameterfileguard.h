#pragma once

#include "lumatra_swir/serials/guardplace.h"
#include "lumatra_swir/serials/parameterfilejournal.h"
#include "lumatra_swir/serials/rewritejournal.h"

#include <QLockFile>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace lumatra_swir::serials {

// Sets "SuppressWarnOnMissingCorrection" in the section "CONFIG" of the SDK
// parameter file to "1" for the lifetime of one enumeration, and puts the
// key, or the section, back afterwards.
//
// restore() is the regular way back and reports every problem. When the
// guard is destroyed without a completed restore() (an error ended the
// enumeration, or restore() itself failed), it tries once more from a fresh
// read, tolerating a key or section that is gone already, so that the key
// does not stay at "1". That attempt never throws: the error that ended the
// enumeration is the one the caller gets.
//
// Nothing lost when the process dies: before the guard writes "1" it keeps
// what it must put back in a journal beside the file (ParameterFileJournal),
// and removes it only after the restored file is written. A guard that finds
// a journal first puts the key back from it, the stored text as the file
// held it, tolerating what is gone as the destructor does, and only then
// reads the file for itself. A journal that cannot be read is an error.
//
// Nothing stuck between processes: from before the journal is looked at
// until the restore, the guard holds `<file>.lumatra-lock` (QLockFile). A
// lock left by a process that is gone is taken over at once (QLockFile
// checks the holder's process id); one whose holder cannot be checked (on
// another machine) is taken over after ten minutes. The guard waits up to a
// minute for a live holder, then fails. Where the folder does not allow
// creating the lock file, lock and journals go to a folder of this user's
// own (GuardPlace::ofThisUser); only where that fails too does the guard
// work without them, and says so in a WARNING.
//
// Nothing overwritten: every write (the "1", the restore, the restore from a
// journal) checks last thing before the file is replaced that it still is
// what was read (size, modification time, content); if not, it reads the
// file again and makes its change anew, five times at most, then fails and
// leaves the other program's content.
//
// Only regular files (a link is followed to one, as the writer has always
// done) of at most 16 MiB are read; anything else is refused before
// reading.
//
// Every write goes through writeFileReplacing(): atomic where it can be,
// in place where the file is held open by others, keeps permissions or an
// owner of its own or sits in a folder that refuses new files. A write in
// place keeps the file's new text in a journal of its own until it is on the
// disk (RewriteJournal), and the next guard completes a write cut short
// before it looks at the key's journal.
//
// Every failure to read, parse or write the file throws ParameterFileError.
class ParameterFileGuard
{
public:
    static inline const QString section = QStringLiteral("CONFIG");
    static inline const QString key = QStringLiteral("SuppressWarnOnMissingCorrection");
    static constexpr qint64 sizeLimit = 16 * 1024 * 1024;
    static constexpr int attempts = 5;

    // Creates the file empty when nothing exists at `path` (never its
    // folder), takes the lock, restores from a journal that it finds, reads
    // the file, writes the journal, sets the key and writes the file. Throws
    // before writing "1" when the file is unusable; the file then holds no
    // change of this guard.
    explicit ParameterFileGuard(QString path);
    ~ParameterFileGuard();

    ParameterFileGuard(const ParameterFileGuard &) = delete;
    ParameterFileGuard &operator=(const ParameterFileGuard &) = delete;

    // Reads the file again, so that changes made by others meanwhile are kept,
    // and restores the key or section found at construction.
    void restore();

    // For the end of the process: from this call on, a guard that has not yet
    // written the file refuses to start (throws ParameterFileError "the program is ending"),
    // and the call returns once every guard that did start has been restored
    // (or has given up), or when `limit` has passed. Returns whether none is left.
    static bool finishAll(std::chrono::milliseconds limit);

private:
    // Takes the lock beside the file, or where this user keeps it when the
    // folder refuses new files; none where neither can be created.
    std::optional<GuardPlace> takeLock();
    bool lockAt(const QString &path);
    void recoverFrom(const ParameterFileJournal &keyJournal, const RewriteJournal &rewriteJournal);
    void recoverFromThisUsersPlace();
    const RewriteJournal *rewriteJournal() const { return rewrite ? &*rewrite : nullptr; }
    void restoreLeniently() noexcept;
    void finished() noexcept;

    QString param_ini;
    // Held from before the journals are looked at until the restore.
    std::unique_ptr<QLockFile> lock;
    // Kept where the lock is; none where no lock could be created.
    std::optional<ParameterFileJournal> journal;
    std::optional<RewriteJournal> rewrite;
    // The state at the first reading, as the journal holds it.
    ParameterFileJournal::Entry conserved;
    // The file holds the guard's change and has not been restored yet.
    bool pending = false;
    // Counted among the guards that finishAll() waits for.
    bool started = false;
};

} // namespace lumatra_swir::serials
