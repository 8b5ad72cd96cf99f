#include "lumatra_swir/serials/stagedset.h"

#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/linkremoval.h"
#include "lumatra_swir/serials/stagingnames.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

namespace lumatra_swir::serials {

namespace {

std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// A rename that replaces an existing file: rename(2) on POSIX, and on Windows
// MoveFileExW with MOVEFILE_REPLACE_EXISTING (QFile::rename refuses to
// replace). Neither follows a link at either end.
std::error_code renameOver(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(nativePath(from), nativePath(to), error);
    return error;
}

QString text(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message().c_str());
}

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
                    QStringLiteral("%1 (kept as %2: %3)").arg(target, it->aside, text(error)));
        } else if (it->placed && !QFile::remove(target)) {
            failures.append(QStringLiteral("%1 (cannot remove the new file)").arg(target));
        }
    }
    return failures;
}

} // namespace

StagedFile &StagedSet::add(const QString &folder, const QString &target)
{
    return m_files.emplace_back(folder, m_serial, target);
}

bool StagedSet::replaces(const QString &path) const
{
    const std::filesystem::path wanted = nativePath(path);
    for (const StagedFile &file : m_files) {
        std::error_code error;
        if (std::filesystem::equivalent(nativePath(file.target()), wanted, error) && !error)
            return true;
    }
    return false;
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
    // here leaves a mixed set.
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
        if (!error) {
            error = renameOver(file.path(), file.target());
            move.placed = !error;
        }
        if (error) {
            const QStringList stuck = undo(moves);
            QString message = QStringLiteral("Cannot write %1: %2").arg(file.target(), text(error));
            if (!stuck.isEmpty())
                message += QStringLiteral("; not restored: ") + stuck.join(QStringLiteral(", "));
            throw Error(message.toStdString());
        }
        file.release();
        unzipReached(hook, UnzipStep::Renamed, ++done);
    }

    for (const Move &move : moves) {
        if (move.setAside && !QFile::remove(move.aside)) {
            QFile::setPermissions(move.aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QFile::remove(move.aside);
        }
    }
}

} // namespace lumatra_swir::serials
