#include "lumatra_swir/serials/stagedset.h"

#include "lumatra_swir/core/filesync.h"
#include "lumatra_swir/core/writeall.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/fileoperations.h"
#include "lumatra_swir/serials/linkremoval.h"
#include "lumatra_swir/serials/stagingnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <set>
#include <system_error>
#include <vector>

namespace lumatra_swir::serials {

namespace {

// How far one file of the set got.
struct Move
{
    StagedFile *file = nullptr;
    QString aside; // where the installed file goes meanwhile; empty: none
    bool setAside = false;
    bool placed = false;
};

// Undoes the moves in reverse order. Returns what could not be undone.
QStringList undo(std::vector<Move> &moves)
{
    QStringList failures;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
        const QString &target = it->file->target();
        if (it->setAside) {
            // Puts the old file back over the new one in one step.
            if (const std::error_code error = renameOver(it->aside, target))
                failures.append(
                    QStringLiteral("%1 (kept as %2: %3)").arg(target, it->aside, errorText(error)));
        } else if (it->placed) {
            if (const std::error_code error = removeFile(target))
                failures.append(QStringLiteral("%1 (cannot remove the new file: %2)")
                                    .arg(target, errorText(error)));
        }
    }
    return failures;
}

// The record of one install()'s moves: for each file its staged path, where
// its original goes (empty: none) and its target, as JSON.
QString recordPath(const QString &root, quint64 serial)
{
    return QDir(root).filePath(QStringLiteral(".lumatra-%1-moves").arg(serial));
}

void writeRecord(const QString &path, const std::vector<Move> &moves)
{
    QJsonArray entries;
    for (const Move &move : moves)
        entries.append(QJsonObject{{QStringLiteral("staged"), move.file->path()},
                                   {QStringLiteral("aside"), move.aside},
                                   {QStringLiteral("target"), move.file->target()}});
    const QByteArray bytes = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    QSaveFile record(path);
    if (!record.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !core::writeAll(record, bytes) || !record.commit())
        throw Error(
            QStringLiteral("Cannot write %1: %2").arg(path, record.errorString()).toStdString());
}

} // namespace

void StagedSet::recover(const QString &root, quint64 serial)
{
    const QString path = recordPath(root, serial);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    const auto unusable = [&path](const QString &why) {
        return Error(QStringLiteral("Cannot finish the interrupted installation recorded in %1: %2")
                         .arg(path, why)
                         .toStdString());
    };
    if (isLink(info) || !info.isFile())
        throw unusable(QStringLiteral("not a file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw unusable(file.errorString());
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(16 * 1024 * 1024), &parsed);
    file.close();
    if (!document.isArray())
        throw unusable(QStringLiteral("not a record of moves"));

    struct Recorded
    {
        QString staged;
        QString aside;
        QString target;
    };
    std::vector<Recorded> moves;
    bool complete = true;
    for (const QJsonValue &entry : document.array()) {
        const QJsonObject object = entry.toObject();
        Recorded move{object.value(QStringLiteral("staged")).toString(),
                      object.value(QStringLiteral("aside")).toString(),
                      object.value(QStringLiteral("target")).toString()};
        // Only what an installation of this serial below `root` writes: a
        // record must not move or remove anything else.
        const auto below = [&root](const QString &file) {
            return QDir::cleanPath(file).startsWith(QDir::cleanPath(root) + QLatin1Char('/'));
        };
        const bool staging = below(move.staged) &&
                             isStagingName(QFileInfo(move.staged).fileName(), serial) &&
                             (move.aside.isEmpty() || move.aside == setAsideName(move.staged));
        if (!staging || !below(move.target))
            throw unusable(QStringLiteral("not a record of moves"));
        // A staged file that is still there never reached its target.
        complete = complete && !QFileInfo::exists(move.staged);
        moves.push_back(std::move(move));
    }

    QStringList stuck;
    if (complete) {
        // Only the originals' removal was left.
        for (const Recorded &move : moves)
            if (!move.aside.isEmpty())
                removeFile(move.aside);
    } else {
        for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
            if (!it->aside.isEmpty() && QFileInfo::exists(it->aside)) {
                if (const std::error_code error = renameOver(it->aside, it->target))
                    stuck.append(QStringLiteral("%1 (kept as %2: %3)")
                                     .arg(it->target, it->aside, errorText(error)));
            } else if (it->aside.isEmpty() && !QFileInfo::exists(it->staged)) {
                // A new file where there was none: not part of the set that
                // stands again.
                removeFile(it->target);
            }
            // Staged files that never moved, in whatever folder.
            removeFile(it->staged);
        }
    }
    if (!stuck.isEmpty())
        throw unusable(QStringLiteral("cannot put back ") + stuck.join(QStringLiteral(", ")));
    removeFile(path);
}

StagedFile &StagedSet::add(const QString &folder, const QString &target)
{
    return m_files.emplace_back(folder, m_serial, target);
}

void StagedSet::install(UnzipHook hook)
{
    // Everything that needs a look at the targets happens before the first
    // rename.
    std::vector<Move> moves;
    moves.reserve(m_files.size());
    std::set<QString> taken;
    for (StagedFile &file : m_files) {
        const QString &target = file.target();
        const QFileInfo info(target);
        if (isLink(info)) {
            if (!removeLink(target))
                throw Error(QStringLiteral("Cannot replace the link %1: it cannot be removed")
                                .arg(target)
                                .toStdString());
        } else if (info.isDir()) {
            throw Error(QStringLiteral("Cannot write %1: a folder of that name is in the way")
                            .arg(target)
                            .toStdString());
        }
        Move move;
        move.file = &file;
        // A target that an earlier file of the set takes has a file to set
        // aside by then.
        if (!taken.insert(target).second || QFileInfo::exists(target))
            move.aside = setAsideName(file.path());
        moves.push_back(move);
    }

    // Nothing but renames from here to the end of the loop: a process killed
    // here leaves a mixed set, which the record lets the next installation
    // settle.
    const QString record = recordPath(m_root, m_serial);
    writeRecord(record, moves);
    qsizetype done = 0;
    for (Move &move : moves) {
        StagedFile &file = *move.file;
        std::error_code error;
        if (!move.aside.isEmpty()) {
            error = renameOver(file.target(), move.aside);
            // Gone meanwhile: nothing to set aside.
            move.setAside = !error;
            if (error == std::errc::no_such_file_or_directory)
                error.clear();
        }
        if (!error && move.setAside)
            unzipReached(hook, UnzipStep::SetAside, done);
        if (!error) {
            error = renameOver(file.path(), file.target());
            move.placed = !error;
        }
        if (error) {
            const QStringList stuck = undo(moves);
            QString message =
                QStringLiteral("Cannot write %1: %2").arg(file.target(), errorText(error));
            if (!stuck.isEmpty())
                message += QStringLiteral("; not restored: ") + stuck.join(QStringLiteral(", "));
            else
                removeFile(record);
            throw Error(message.toStdString());
        }
        file.release();
        unzipReached(hook, UnzipStep::Renamed, ++done);
    }

    // The renames made durable before the originals go: after a power loss
    // the folder holds the new set or, with the record, the way back.
    std::set<QString> folders;
    for (const Move &move : moves)
        folders.insert(QFileInfo(move.file->target()).absolutePath());
    for (const QString &folder : folders)
        core::syncFolder(folder);
    for (const Move &move : moves) {
        if (move.setAside && removeFile(move.aside)) {
            QFile::setPermissions(move.aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            removeFile(move.aside);
        }
    }
    removeFile(record);
}

} // namespace lumatra_swir::serials
