#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace lumatra_swir::serials {

class RewriteJournal;

// Writes `bytes` as the whole content of the file at `path`, normally by
// replacing it atomically (ReplacementFile: a new file in the same folder,
// given the file's mode, owner and group, renamed over the target). An
// existing file is rewritten in place instead (opened, truncated, written,
// flushed) when replacing it
// - would lose permissions of its own (see carriesOwnPermissions()),
// - would hand it to another owner or group, because this user may not give
//   the replacement the file's own (see takeOverOwner()),
// - is impossible because the folder does not allow creating the temporary
//   file, or
// - is refused at the rename, as Windows does while another process holds
//   the file open without FILE_SHARE_DELETE.
// Rewriting in place keeps the file's identity, owner and permissions, at
// the price of atomicity; it is the only way that works in these cases.
// `journal`, when given, keeps the new text until it is on the disk, so that
// a rewrite cut short by a crash can be completed (RewriteJournal); where it
// cannot be written, the file is not touched.
// A link is written through: the file it leads to is replaced, the link stays.
//
// `unchanged`, when given, is asked last thing before the file is replaced
// or truncated; when it answers false nothing is written and the call
// returns false (someone else wrote the file since the caller read it).
// Otherwise the call returns true.
//
// A file marked read-only is refused, even for a user whom the system would
// let write it. Every failure throws ParameterFileError, naming `path`.
bool writeFileReplacing(const QString &path, const QByteArray &bytes,
                        const std::function<bool()> &unchanged = {},
                        const RewriteJournal *journal = nullptr);

} // namespace lumatra_swir::serials
