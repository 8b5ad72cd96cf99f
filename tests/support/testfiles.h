#pragma once

// Real files and folders as the suites set them up and look at them.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lumatra_swir::testsupport {

// What contentOf() gives for a file it cannot read, so that a missing file
// never passes for an empty one.
extern const QByteArray missingContent;

QByteArray contentOf(const QString &path);

// Writes `content` over the file at `path`, making its folders first.
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &content);

// Dates the file at `path` an hour back, as a file published earlier: its
// Last-Modified is then a strong validator, which a download needs to be
// resumed.
[[nodiscard]] bool publishedEarlier(const QString &path);

// Every file and folder below `root`, relative, with "/" between components,
// sorted.
QStringList tree(const QString &root);

// Bytes that differ from one position to the next, so that a misplaced piece
// shows.
QByteArray patterned(qint64 size);

// Removes everything inside `path`, hidden entries too, and keeps the folder
// itself (a server may be serving it). False when anything stayed.
bool clearFolder(const QString &path);

} // namespace lumatra_swir::testsupport
