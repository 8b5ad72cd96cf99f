#pragma once

#include <QByteArray>
#include <QString>

namespace lumatra_swir::serials {

// Writes `bytes` as the whole content of the file at `path`, normally by
// replacing it atomically (QSaveFile: a temporary file in the same folder,
// renamed over the target). An existing file is rewritten in place instead
// (opened, truncated, written, flushed) when replacing it
// - would lose permissions of its own (see carriesOwnPermissions()),
// - is impossible because the folder does not allow creating the temporary
//   file, or
// - is refused at the rename, as Windows does while another process holds
//   the file open without FILE_SHARE_DELETE.
// Rewriting in place keeps the file's identity, owner and permissions, at
// the price of atomicity; it is the only way that works in these cases.
//
// A file marked read-only is refused, even for a user whom the system would
// let write it. Every failure throws ParameterFileError, naming `path`.
void writeFileReplacing(const QString &path, const QByteArray &bytes);

} // namespace lumatra_swir::serials
