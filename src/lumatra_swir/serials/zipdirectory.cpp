#include "lumatra_swir/serials/zipdirectory.h"

#include "lumatra_swir/serials/errors.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace lumatra_swir::serials {

namespace {

constexpr quint32 endSignature = 0x06054b50;
constexpr quint32 zip64EndSignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint32 centralSignature = 0x02014b50;
constexpr qint64 endRecordSize = 22;
constexpr qint64 zip64LocatorSize = 20;
constexpr qint64 zip64EndSize = 56;
constexpr qint64 centralRecordSize = 46;
constexpr quint16 utf8Flag = 0x0800;

// Upper half of code page 437; the lower half is ASCII.
constexpr std::array<char16_t, 128> cp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

[[noreturn]] void fail(const QString &path, const QString &reason)
{
    throw ArchiveError(
        QStringLiteral("%1 is not a readable ZIP archive: %2").arg(path, reason).toStdString());
}

// Little-endian fields at an offset that the caller has checked to be inside.
quint64 field(const QByteArray &data, qint64 at, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(data.at(at + i));
    return value;
}

QByteArray readAt(QFile &file, const QString &path, qint64 offset, qint64 size)
{
    if (offset < 0 || size < 0 || offset + size > file.size())
        fail(path, QStringLiteral("a record lies outside the file"));
    if (!file.seek(offset))
        fail(path, file.errorString());
    QByteArray data = file.read(size);
    if (data.size() != size)
        fail(path, QStringLiteral("short read: ") + file.errorString());
    return data;
}

// The central directory, read in pieces as its records are parsed: the
// directory of an archive of 100,000 entries takes some 8 MiB, never held
// whole beside what is made of it.
class DirectoryWindow
{
public:
    DirectoryWindow(QFile &file, const QString &path, qint64 offset, qint64 size)
        : m_file(file), m_path(path), m_size(size)
    {
        if (!m_file.seek(offset))
            fail(m_path, m_file.errorString());
    }

    // Whether the directory holds `length` bytes from `at` (at or after
    // every earlier `at`); they are then at hand.
    bool ensure(qint64 at, qint64 length)
    {
        if (at < m_start || length < 0 || at + length > m_size)
            return false;
        if (at > m_start) {
            const qint64 passed = at - m_start;
            const qint64 skip = passed - m_buffer.size(); // beyond what was read
            m_buffer.remove(0, std::min(passed, m_buffer.size()));
            m_start = at;
            if (skip > 0 && !m_file.seek(m_file.pos() + skip))
                fail(m_path, m_file.errorString());
        }
        const qint64 missing = length - m_buffer.size();
        if (missing > 0) {
            const qint64 wanted =
                std::min(std::max(missing, piece), m_size - m_start - m_buffer.size());
            const QByteArray more = m_file.read(wanted);
            if (more.size() != wanted)
                fail(m_path, QStringLiteral("short read: ") + m_file.errorString());
            m_buffer += more;
        }
        return true;
    }
    quint64 field(qint64 at, int size) const
    {
        return serials::field(m_buffer, at - m_start, size);
    }
    QByteArray mid(qint64 at, qint64 length) const { return m_buffer.mid(at - m_start, length); }

private:
    static constexpr qint64 piece = 256 * 1024;
    QFile &m_file;
    const QString &m_path;
    qint64 m_size;
    qint64 m_start = 0; // where m_buffer begins in the directory
    QByteArray m_buffer;
};

QString decodeName(const QByteArray &raw, quint16 flags, const QString &path)
{
    if (!(flags & utf8Flag))
        return decodeCp437(raw);
    // A leading byte order mark is part of the stored name: keep it.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString name = utf8(raw);
    if (utf8.hasError())
        fail(path, QStringLiteral("an entry name marked as UTF-8 is not valid UTF-8"));
    return name;
}

// Fills in the values whose 32-bit fields say "see the ZIP64 extra": each of
// them is there, in this order, only when its field is full.
void applyZip64(const QByteArray &extra, quint64 &uncompressed, quint64 compressed, quint64 &offset,
                const QString &path)
{
    if (uncompressed != 0xFFFFFFFF && offset != 0xFFFFFFFF)
        return;
    qint64 at = 0;
    while (at + 4 <= extra.size()) {
        const quint64 id = field(extra, at, 2);
        const qint64 size = static_cast<qint64>(field(extra, at + 2, 2));
        if (at + 4 + size > extra.size())
            break;
        if (id == 0x0001) {
            const qint64 end = at + 4 + size;
            qint64 inner = at + 4;
            const auto next = [&] {
                if (inner + 8 > end)
                    fail(path, QStringLiteral("a ZIP64 entry lacks its sizes or offset"));
                const quint64 value = field(extra, inner, 8);
                inner += 8;
                return value;
            };
            if (uncompressed == 0xFFFFFFFF)
                uncompressed = next();
            if (compressed == 0xFFFFFFFF)
                next();
            if (offset == 0xFFFFFFFF)
                offset = next();
            return;
        }
        at += 4 + size;
    }
    // Without the extra a full size field is taken as it stands, as the
    // archive library does too; an offset cannot be.
    if (offset == 0xFFFFFFFF)
        fail(path, QStringLiteral("a ZIP64 entry lacks its offset"));
}

} // namespace

QString decodeCp437(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<quint8>(c);
        text.append(byte < 0x80 ? QChar(byte) : QChar(cp437High[byte - 0x80]));
    }
    return text;
}

QList<ZipDirectoryEntry> readZipDirectory(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ArchiveError(
            QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()).toStdString());
    const qint64 size = file.size();
    if (size < endRecordSize)
        fail(path, QStringLiteral("too short"));

    // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
    const qint64 tailStart = std::max<qint64>(0, size - endRecordSize - 0xFFFF);
    const QByteArray tail = readAt(file, path, tailStart, size - tailStart);
    qint64 end = tail.size() - endRecordSize;
    while (end >= 0 && field(tail, end, 4) != endSignature)
        --end;
    if (end < 0)
        fail(path, QStringLiteral("no end of central directory record"));

    quint64 count = field(tail, end + 10, 2);
    quint64 directorySize = field(tail, end + 12, 4);
    quint64 directoryOffset = field(tail, end + 16, 4);
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        const qint64 locatorAt = tailStart + end - zip64LocatorSize;
        const QByteArray locator = readAt(file, path, locatorAt, zip64LocatorSize);
        if (field(locator, 0, 4) != zip64LocatorSignature)
            fail(path, QStringLiteral("no ZIP64 end record locator"));
        const QByteArray end64 =
            readAt(file, path, static_cast<qint64>(field(locator, 8, 8)), zip64EndSize);
        if (field(end64, 0, 4) != zip64EndSignature)
            fail(path, QStringLiteral("no ZIP64 end record"));
        count = field(end64, 32, 8);
        directorySize = field(end64, 40, 8);
        directoryOffset = field(end64, 48, 8);
    }
    if (directoryOffset > quint64(size) || directorySize > quint64(size) - directoryOffset)
        fail(path, QStringLiteral("the central directory lies outside the file"));

    DirectoryWindow directory(file, path, static_cast<qint64>(directoryOffset),
                              static_cast<qint64>(directorySize));
    QList<ZipDirectoryEntry> entries;
    // Room for all of them at once, not twice their size while the list grows
    // (a record takes at least its fixed part, whatever the count claims).
    entries.reserve(
        static_cast<qsizetype>(std::min<quint64>(count, directorySize / centralRecordSize)));
    qint64 at = 0;
    while (quint64(entries.size()) < count) {
        if (!directory.ensure(at, centralRecordSize) || directory.field(at, 4) != centralSignature)
            fail(path, QStringLiteral("the central directory is damaged"));
        const auto flags = static_cast<quint16>(directory.field(at + 8, 2));
        const auto method = static_cast<quint16>(directory.field(at + 10, 2));
        const auto crc32 = static_cast<quint32>(directory.field(at + 16, 4));
        const quint64 compressed = directory.field(at + 20, 4);
        quint64 uncompressed = directory.field(at + 24, 4);
        const auto nameLength = static_cast<qint64>(directory.field(at + 28, 2));
        const auto extraLength = static_cast<qint64>(directory.field(at + 30, 2));
        const auto commentLength = static_cast<qint64>(directory.field(at + 32, 2));
        quint64 offset = directory.field(at + 42, 4);
        const qint64 next = at + centralRecordSize + nameLength + extraLength + commentLength;
        if (!directory.ensure(at, next - at))
            fail(path, QStringLiteral("the central directory is damaged"));
        const QByteArray rawName = directory.mid(at + centralRecordSize, nameLength);
        applyZip64(directory.mid(at + centralRecordSize + nameLength, extraLength), uncompressed,
                   compressed, offset, path);
        entries.append({.name = decodeName(rawName, flags, path),
                        .localHeaderOffset = offset,
                        .uncompressedSize = uncompressed,
                        .crc32 = crc32,
                        .flags = flags,
                        .method = method});
        at = next;
    }

    // The reader hands out one entry per local header; a second record for
    // the same header would be paired with the data of another entry.
    QList<const ZipDirectoryEntry *> byOffset;
    byOffset.reserve(entries.size());
    for (const ZipDirectoryEntry &entry : entries)
        byOffset.append(&entry);
    std::sort(byOffset.begin(), byOffset.end(), [](const auto *a, const auto *b) {
        return a->localHeaderOffset < b->localHeaderOffset;
    });
    const auto shared =
        std::adjacent_find(byOffset.cbegin(), byOffset.cend(), [](auto *a, auto *b) {
            return a->localHeaderOffset == b->localHeaderOffset;
        });
    if (shared != byOffset.cend())
        fail(path, QStringLiteral("the entries \"%1\" and \"%2\" share one local header")
                       .arg((*shared)->name, (*(shared + 1))->name));
    return entries;
}

} // namespace lumatra_swir::serials
