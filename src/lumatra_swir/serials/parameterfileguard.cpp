#include "lumatra_swir/serials/parameterfileguard.h"

#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/formats/inidocument.h"
#include "lumatra_swir/formats/inierror.h"
#include "lumatra_swir/serials/abandonedlock.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/filereplace.h"
#include "lumatra_swir/serials/guardplace.h"
#include "lumatra_swir/serials/regularfile.h"
#include "lumatra_swir/serials/replacementfile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace lumatra_swir::serials {

namespace {

using formats::IniDocument;
using Entry = ParameterFileJournal::Entry;

// A holder that QLockFile cannot check (another machine) is taken for gone
// after this; no enumeration takes nearly as long.
constexpr std::chrono::minutes staleLockTime(10);
// How long a guard waits for another program's scan to end.
constexpr std::chrono::minutes lockWait(1);

// What finishAll() needs to know about the guards of this process.
struct Guards
{
    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false;
    // Guards that may have written "1" and are not restored yet.
    int started = 0;
};

Guards &guards()
{
    static Guards instance;
    return instance;
}

[[noreturn]] void refuseToStart()
{
    throw ParameterFileError("the program is ending");
}

void refuseWhenEnding()
{
    Guards &state = guards();
    const std::lock_guard lock(state.mutex);
    if (state.ending)
        refuseToStart();
}

// Runs one step on the parameter file, turning the INI layer's errors into
// this module's.
template<typename Step> auto onParameterFile(Step &&step)
{
    try {
        return step();
    } catch (const formats::IniError &error) {
        throw ParameterFileError(error.what());
    }
}

void createIfMissing(const QString &path)
{
    // NewOnly never replaces or follows anything already at `path`; a file
    // that appears meanwhile is just as good.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || QFileInfo::exists(path))
        return;
    throw ParameterFileError(
        (path + QLatin1String(": cannot create: ") + file.errorString()).toStdString());
}

// Reads the file, lets `change` edit the document (false: nothing to write)
// and writes it back, unless someone wrote the file since it was read: then
// all over again, `attempts` times at most. `writingOver`, when given, holds
// what was read while the file itself is being written, so that a failure
// there can be told from one that left the file as it was.
void editFile(const QString &path, const QString &what,
              const std::function<bool(IniDocument &)> &change, const RewriteJournal *rewrite,
              std::optional<RegularFile> *writingOver = nullptr)
{
    for (int attempt = 1;; ++attempt) {
        const RegularFile found = readRegularFile(path, ParameterFileGuard::sizeLimit);
        IniDocument document = IniDocument::parse(found.content, path);
        if (!change(document))
            return;
        LUMATRA_DEBUG(path + QLatin1String(": ") + what);
        const auto unchanged = [&path, &found] {
            return readRegularFile(path, ParameterFileGuard::sizeLimit) == found;
        };
        if (writingOver)
            *writingOver = found;
        // What this program could not read back is never written: the key
        // would stay where the next scan cannot see it.
        const QByteArray bytes = document.serialize();
        if (bytes.size() > ParameterFileGuard::sizeLimit)
            throw ParameterFileError(
                (path + QStringLiteral(": cannot write: it would grow to %1 bytes, more than the "
                                       "%2 bytes this program reads; left as it is")
                            .arg(bytes.size())
                            .arg(ParameterFileGuard::sizeLimit))
                    .toStdString());
        const bool written = writeFileReplacing(path, bytes, unchanged, rewrite);
        if (writingOver)
            writingOver->reset();
        if (written)
            return;
        if (attempt == ParameterFileGuard::attempts)
            throw ParameterFileError(
                (path + QStringLiteral(": changed by another program each time it was about to be "
                                       "written (%1 times); left as that program wrote it")
                            .arg(ParameterFileGuard::attempts))
                    .toStdString());
        LUMATRA_DEBUG(path + QLatin1String(": changed by another program meanwhile; reading it "
                                           "again"));
    }
}

// The way back that tolerates a key or section that is gone already: puts
// back the stored text rather than the looked-up one, since it is what the
// file held and it always satisfies the value syntax. False when there is
// nothing to do.
bool putBackLeniently(IniDocument &document, const Entry &entry)
{
    const QString &section = ParameterFileGuard::section;
    const QString &key = ParameterFileGuard::key;
    if (!document.hasSection(section))
        return false; // gone already, and the key with it
    if (entry.conserve_suppressing && !entry.conserve_suppressing->isEmpty())
        document.setValue(section, key, entry.stored_suppressing.value_or(QString()));
    else if (!entry.conserve_config)
        document.removeSection(section);
    else if (document.keys(section).contains(key))
        document.removeKey(section, key);
    else
        return false;
    return true;
}

QString message(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

ParameterFileGuard::ParameterFileGuard(QString path) : param_ini(std::move(path))
{
    refuseWhenEnding();
    createIfMissing(param_ini);
    if (const std::optional<GuardPlace> place = takeLock()) {
        // What a guard killed before one of its renames left.
        for (const QString &written : {param_ini, place->journal, place->rewrite})
            ReplacementFile::removeLeftover(written);
        journal.emplace(param_ini, place->journal);
        rewrite.emplace(param_ini, place->rewrite, sizeLimit);
        recoverFrom(*journal, *rewrite);
        if (place->lock == GuardPlace::besideFile(param_ini).lock)
            recoverFromThisUsersPlace();
    }

    {
        Guards &state = guards();
        const std::lock_guard hold(state.mutex);
        if (state.ending)
            refuseToStart();
        ++state.started;
        started = true;
    }
    bool journalWritten = false;
    std::optional<RegularFile> writingOver;
    try {
        onParameterFile([&] {
            const auto setSuppressing = [&](IniDocument &document) {
                Entry found;
                if (document.hasSection(section)) {
                    found.conserve_config = true;
                    found.conserve_suppressing = document.value(section, key);
                    found.stored_suppressing = document.rawValue(section, key);
                } else {
                    document.addSection(section);
                }
                document.setValue(section, key, QStringLiteral("1"));
                // Journalled before the file holds "1", again when another
                // program's change made the state to put back a new one.
                if (journal && (!journalWritten || found != conserved)) {
                    journal->write(found);
                    journalWritten = true;
                }
                conserved = found;
                return true;
            };
            editFile(param_ini, QLatin1String("setting ") + key + QLatin1String(" to 1"),
                     setSuppressing, rewriteJournal(), &writingOver);
        });
    } catch (...) {
        // A failure while the file itself was written may have left it
        // changed: the journal stays for the next guard then.
        bool untouched = !writingOver;
        if (writingOver) {
            try {
                untouched = readRegularFile(param_ini, sizeLimit) == *writingOver;
            } catch (const std::exception &) {
                untouched = false;
            }
        }
        if (journalWritten && untouched) {
            try {
                journal->remove();
            } catch (const std::exception &error) {
                LUMATRA_WARNING(message(error));
            }
        }
        finished();
        throw;
    }
    pending = true;
}

ParameterFileGuard::~ParameterFileGuard()
{
    if (pending)
        restoreLeniently();
    finished();
}

void ParameterFileGuard::restore()
{
    onParameterFile([this] {
        editFile(
            param_ini, QLatin1String("restoring ") + key,
            [this](IniDocument &document) {
                if (conserved.conserve_suppressing && !conserved.conserve_suppressing->isEmpty())
                    document.setValue(section, key, *conserved.conserve_suppressing);
                else if (conserved.conserve_config)
                    document.removeKey(section, key);
                else
                    document.removeSection(section);
                return true;
            },
            rewriteJournal());
    });
    pending = false;
    // Last: until the restored file is written, the journal is what puts it
    // back after a crash.
    try {
        if (journal)
            journal->remove();
    } catch (...) {
        finished();
        throw;
    }
    finished();
}

bool ParameterFileGuard::finishAll(std::chrono::milliseconds limit)
{
    Guards &state = guards();
    std::unique_lock hold(state.mutex);
    state.ending = true;
    return state.changed.wait_for(hold, limit, [&state] { return state.started == 0; });
}

std::optional<GuardPlace> ParameterFileGuard::takeLock()
{
    const GuardPlace beside = GuardPlace::besideFile(param_ini);
    if (lockAt(beside.lock))
        return beside;
    // A folder that refuses new files: the journals go where this user may
    // write, or the key could stay at "1" for good after a crash.
    const std::optional<GuardPlace> own = GuardPlace::ofThisUser(param_ini);
    if (own && QDir().mkpath(own->folder()) && lockAt(own->lock)) {
        LUMATRA_DEBUG(param_ini +
                      QLatin1String(": its folder refuses new files; lock and "
                                    "journals kept in ") +
                      own->folder());
        return own;
    }
    LUMATRA_WARNING(beside.lock + QLatin1String(": cannot be created here") +
                    (own ? QLatin1String(" nor in ") + own->folder() : QString()) +
                    QLatin1String(": scanning without the lock against other programs and "
                                  "without the journal"));
    return std::nullopt;
}

bool ParameterFileGuard::lockAt(const QString &path)
{
    auto file = std::make_unique<QLockFile>(path);
    file->setStaleLockTime(staleLockTime);
    const QDeadlineTimer deadline(lockWait);
    for (;;) {
        if (file->tryLock(0)) {
            lock = std::move(file);
            return true;
        }
        switch (file->error()) {
        case QLockFile::LockFailedError:
            if (removeAbandonedLock(*file, false))
                continue;
            break;
        case QLockFile::PermissionError:
            return false;
        default:
            throw ParameterFileError(
                (path + QLatin1String(": cannot create the lock file")).toStdString());
        }
        refuseWhenEnding();
        if (deadline.hasExpired()) {
            qint64 pid = 0;
            QString host;
            QString program;
            QString holder = QStringLiteral("another program");
            if (file->getLockInfo(&pid, &host, &program))
                holder = QStringLiteral("%1 (process %2 on %3)").arg(program).arg(pid).arg(host);
            throw ParameterFileError((param_ini + QLatin1String(": in use by ") + holder +
                                      QLatin1String(", which holds ") + path)
                                         .toStdString());
        }
        QThread::msleep(20);
    }
}

void ParameterFileGuard::recoverFrom(const ParameterFileJournal &keyJournal,
                                     const RewriteJournal &rewriteJournal)
{
    // The text first: the key's journal is applied to the file as it was
    // meant to be written.
    onParameterFile([&] { rewriteJournal.recover(); });
    const std::optional<Entry> entry = keyJournal.read();
    if (!entry)
        return;
    LUMATRA_WARNING(param_ini + QLatin1String(": putting back ") + key +
                    QLatin1String(" after an interrupted scan, from ") + keyJournal.path());
    onParameterFile([&] {
        editFile(
            param_ini, QLatin1String("restoring ") + key + QLatin1String(" from the journal"),
            [&entry](IniDocument &document) { return putBackLeniently(document, *entry); },
            &rewriteJournal);
    });
    keyJournal.remove();
}

void ParameterFileGuard::recoverFromThisUsersPlace()
{
    // What a scan left there while the folder refused new files, and the
    // folder no longer does.
    const std::optional<GuardPlace> own = GuardPlace::ofThisUser(param_ini);
    if (!own || (!QFileInfo::exists(own->journal) && !QFileInfo::exists(own->rewrite)))
        return;
    QLockFile ownLock(own->lock);
    ownLock.setStaleLockTime(staleLockTime);
    if (!ownLock.tryLock(0))
        return; // a scan of this user's that still works there
    recoverFrom(ParameterFileJournal(param_ini, own->journal),
                RewriteJournal(param_ini, own->rewrite, sizeLimit));
}

void ParameterFileGuard::restoreLeniently() noexcept
{
    try {
        editFile(
            param_ini, QLatin1String("restoring ") + key,
            [this](IniDocument &document) { return putBackLeniently(document, conserved); },
            rewriteJournal());
    } catch (const std::exception &error) {
        // The journal stays: the next guard puts the key back from it.
        LUMATRA_WARNING(QLatin1String("parameter file not restored: ") + message(error));
        return;
    }
    try {
        if (journal)
            journal->remove();
    } catch (const std::exception &error) {
        LUMATRA_WARNING(message(error));
    }
}

void ParameterFileGuard::finished() noexcept
{
    if (!started)
        return;
    started = false;
    Guards &state = guards();
    {
        const std::lock_guard hold(state.mutex);
        --state.started;
    }
    state.changed.notify_all();
}

} // namespace lumatra_swir::serials
