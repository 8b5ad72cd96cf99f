#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace lumatra_swir::serials {

// One record of a ZIP archive's central directory.
struct ZipDirectoryEntry
{
    // In this order to pack into 48 bytes: an archive may list 100,000.
    QString name; // decoded: UTF-8 with flag bit 11, else code page 437
    quint64 localHeaderOffset = 0;
    quint64 uncompressedSize = 0; // ZIP64 sizes already taken into account
    quint32 crc32 = 0;            // of the plain data
    quint16 flags = 0;            // general-purpose bit flags
    quint16 method = 0;           // compression method: 0 stored, 8 deflate, ...

    bool isEncrypted() const { return flags & 0x0001; }
    // Stored, with its sizes only after its data (a data descriptor): its end
    // can be found only through this record, never by reading on.
    bool isStoredWithSizesAfter() const { return method == 0 && (flags & 0x0008); }
    bool isDirectory() const { return name.endsWith(QLatin1Char('/')); }
};

// The central directory of the ZIP archive at `path`, in its own order.
// Names are decoded here, not by the archive library, so that they come out
// the same whatever the process locale is. Throws serials::ArchiveError when
// the file is not a readable ZIP archive or when two records point at the
// same local header (one set of data cannot belong to two entries).
QList<ZipDirectoryEntry> readZipDirectory(const QString &path);

// Code page 437 (the original IBM PC character set) to Unicode.
QString decodeCp437(const QByteArray &bytes);

} // namespace lumatra_swir::serials
