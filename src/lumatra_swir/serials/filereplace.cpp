#include "lumatra_swir/serials/filereplace.h"

#include "lumatra_swir/core/filesync.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/writeall.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/fileoperations.h"
#include "lumatra_swir/serials/ownpermissions.h"
#include "lumatra_swir/serials/replacementfile.h"
#include "lumatra_swir/serials/rewritejournal.h"

#include <QFile>
#include <QFileInfo>

namespace lumatra_swir::serials {

namespace {

[[noreturn]] void refuse(const QString &path, const QString &reason)
{
    throw ParameterFileError((path + QLatin1String(": cannot write: ") + reason).toStdString());
}

// `notReplaced`: why the atomic way was not taken, for the message when this
// one fails too.
bool rewriteInPlace(const QString &path, const QByteArray &bytes,
                    const std::function<bool()> &unchanged, const RewriteJournal *journal,
                    const QString &notReplaced = {})
{
    if (unchanged && !unchanged())
        return false;
    if (journal)
        journal->write(bytes);
    QFile file(path);
    const auto fail = [&] {
        QString reason = file.errorString();
        if (!notReplaced.isEmpty())
            reason += QLatin1String(" (replacing it failed: ") + notReplaced + QLatin1Char(')');
        // The journal stays: the next writer completes the text from it.
        if (journal)
            reason += QLatin1String("; its new text is kept in ") + journal->path();
        refuse(path, reason);
    };
    // ExistingOnly: if the file went meanwhile, a new one would not have its
    // permissions. WriteOnly truncates. Unbuffered: every write is checked.
    if (!openWaitingWhileHeld(file, QIODevice::WriteOnly | QIODevice::ExistingOnly |
                                        QIODevice::Unbuffered))
        fail();
    LUMATRA_DEBUG(path + QStringLiteral(": writing %1 bytes in place").arg(bytes.size()));
    if (!core::writeAll(file, bytes) || !core::syncToDisk(file))
        fail();
    file.close();
    if (file.error() != QFileDevice::NoError)
        fail();
    if (journal) {
        try {
            journal->remove();
        } catch (const std::exception &error) {
            // Harmless: the next writer finds the file complete and only
            // removes the journal.
            LUMATRA_WARNING(QString::fromUtf8(error.what()));
        }
    }
    return true;
}

} // namespace

bool writeFileReplacing(const QString &path, const QByteArray &bytes,
                        const std::function<bool()> &unchanged, const RewriteJournal *journal)
{
    // Replacing, or for Windows' ACLs even writing in place, would succeed
    // for a privileged user; a file marked read-only is left alone for
    // everyone.
    const QFileInfo existing(path);
    const bool exists = existing.exists();
    if (exists &&
        (!existing.isWritable() || !existing.permissions().testFlag(QFileDevice::WriteOwner)))
        refuse(path, QStringLiteral("the file is read-only"));

    if (exists && carriesOwnPermissions(path))
        return rewriteInPlace(path, bytes, unchanged, journal);

    ReplacementFile file(path);
    if (!file.open()) {
        if (!exists)
            refuse(path, file.errorString());
        LUMATRA_DEBUG(path + QLatin1String(": rewritten in place: no new file beside it: ") +
                      file.errorString());
        return rewriteInPlace(path, bytes, unchanged, journal, file.errorString());
    }
    if (!core::writeAll(file.file(), bytes))
        refuse(path, file.file().errorString()); // the new file goes with `file`
    // A scan run by root must not make another user's file root's.
    if (exists && !takeOverOwner(path, file.file().handle())) {
        file.cancel();
        LUMATRA_DEBUG(path + QLatin1String(": rewritten in place: owner or group cannot be kept"));
        return rewriteInPlace(path, bytes, unchanged, journal);
    }
    // As late as possible: only the rename is left after this check.
    if (unchanged && !unchanged()) {
        file.cancel();
        return false;
    }
    // A held file is not waited for here: writing in place does not need
    // what the holder keeps from a rename.
    if (file.commit(WhenHeld::FailAtOnce))
        return true;
    // Only a refused rename falls back: the file is untouched then, and the
    // text could be written once already.
    if (!exists || !file.renameRefused())
        refuse(path, file.errorString());
    LUMATRA_DEBUG(path + QLatin1String(": rewritten in place: not replaceable: ") +
                  file.errorString());
    return rewriteInPlace(path, bytes, unchanged, journal, file.errorString());
}

} // namespace lumatra_swir::serials
