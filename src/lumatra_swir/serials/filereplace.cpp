#include "lumatra_swir/serials/filereplace.h"

#include "lumatra_swir/core/filesync.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/writeall.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/ownpermissions.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace lumatra_swir::serials {

namespace {

[[noreturn]] void refuse(const QString &path, const QString &reason)
{
    throw ParameterFileError((path + QLatin1String(": cannot write: ") + reason).toStdString());
}

// `notReplaced`: why the atomic way was not taken, for the message when this
// one fails too.
bool rewriteInPlace(const QString &path, const QByteArray &bytes,
                    const std::function<bool()> &unchanged, const QString &notReplaced = {})
{
    if (unchanged && !unchanged())
        return false;
    QFile file(path);
    const auto fail = [&] {
        QString reason = file.errorString();
        if (!notReplaced.isEmpty())
            reason += QLatin1String(" (replacing it failed: ") + notReplaced + QLatin1Char(')');
        refuse(path, reason);
    };
    // ExistingOnly: if the file went meanwhile, a new one would not have its
    // permissions. WriteOnly truncates.
    if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly))
        fail();
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail();
    file.close();
    if (file.error() != QFileDevice::NoError)
        fail();
    return true;
}

} // namespace

bool writeFileReplacing(const QString &path, const QByteArray &bytes,
                        const std::function<bool()> &unchanged)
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
        return rewriteInPlace(path, bytes, unchanged);

    // QSaveFile gives the temporary file the mode of the existing one. Its
    // own direct-write fallback is not used: it exists on POSIX only and
    // covers the folder case alone. Unbuffered: a buffered write that fails
    // only when commit() flushes it (a full volume) still lets commit()
    // rename the short file over the original (Qt 6.4).
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (!exists)
            refuse(path, file.errorString());
        LUMATRA_DEBUG(path + QLatin1String(": rewritten in place: no temporary file: ") +
                      file.errorString());
        return rewriteInPlace(path, bytes, unchanged, file.errorString());
    }
    if (!core::writeAll(file, bytes))
        refuse(path, file.errorString()); // the temporary file goes with `file`
    // A scan run by root must not make another user's file root's.
    if (exists && !takeOverOwner(path, file.handle())) {
        file.cancelWriting();
        LUMATRA_DEBUG(path + QLatin1String(": rewritten in place: owner or group cannot be kept"));
        return rewriteInPlace(path, bytes, unchanged);
    }
    // As late as possible: only the rename is left after this check.
    if (unchanged && !unchanged()) {
        file.cancelWriting();
        return false;
    }
    if (file.commit()) {
        // QSaveFile put the new text on the disk before the rename; the
        // rename itself is made durable too.
        core::syncFolder(QFileInfo(path).absolutePath());
        return true;
    }
    // Only a refused rename falls back: the file is untouched then, and the
    // text could be written once already.
    if (!exists || file.error() != QFileDevice::RenameError)
        refuse(path, file.errorString());
    LUMATRA_DEBUG(path + QLatin1String(": rewritten in place: not replaceable: ") +
                  file.errorString());
    return rewriteInPlace(path, bytes, unchanged, file.errorString());
}

} // namespace lumatra_swir::serials
