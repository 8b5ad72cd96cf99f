#pragma once

#include <QByteArray>
#include <QString>

namespace lumatra_swir::serials {

// One reading of a regular file: its content and the size and modification
// time it had when it was opened. Two readings compare equal when nobody
// wrote the file in between (as far as size, time and content can tell).
struct RegularFile
{
    QByteArray content;
    qint64 size = -1;
    // Nanoseconds since the epoch where the system keeps them; a coarser
    // count elsewhere, always the same unit for one platform.
    qint64 modified = 0;

    bool operator==(const RegularFile &) const = default;
};

// Reads the whole file at `path`. A link is followed: the file it leads to
// counts. Refused before anything is read, with ParameterFileError naming
// `path` ("<path>: cannot read: ..."): anything that is not a regular file
// (a folder, a FIFO, a device such as /dev/zero), and a file larger than
// `limit` bytes. Opening never waits: a FIFO is refused, not read.
RegularFile readRegularFile(const QString &path, qint64 limit);

} // namespace lumatra_swir::serials
