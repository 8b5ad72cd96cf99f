#include "lumatra_swir/serials/unzip.h"

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/serials/entrypath.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/zipdirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <numeric>
#include <system_error>
#include <utility>
#include <vector>

namespace lumatra_swir::serials {

namespace {

struct ArchiveFree
{
    void operator()(archive *a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

QString errorText(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

[[noreturn]] void archiveFailure(const QString &file_path, const QString &reason)
{
    throw ArchiveError(QStringLiteral("Cannot unpack %1: %2").arg(file_path, reason).toStdString());
}

[[noreturn]] void fileFailure(const QString &what, const QString &path, const QString &reason)
{
    throw Error(QStringLiteral("%1 %2: %3").arg(what, path, reason).toStdString());
}

ArchiveReader openArchive(const QString &file_path)
{
    ArchiveReader reader(archive_read_new());
    if (!reader)
        archiveFailure(file_path, QStringLiteral("out of memory"));
    // The seekable reader goes by the central directory, the authoritative
    // list of entries, and checks every entry's CRC-32 as its data is read.
    archive_read_support_format_zip_seekable(reader.get());
    constexpr size_t blockSize = 256 * 1024;
#ifdef Q_OS_WIN
    const int result = archive_read_open_filename_w(
        reader.get(), reinterpret_cast<const wchar_t *>(file_path.utf16()), blockSize);
#else
    const int result = archive_read_open_filename(
        reader.get(), QFile::encodeName(file_path).constData(), blockSize);
#endif
    if (result != ARCHIVE_OK)
        archiveFailure(file_path, errorText(reader.get()));
    return reader;
}

std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

void removeLink(const QString &path)
{
    // A link to a folder is a folder entry on Windows, a file elsewhere.
    if (!QFile::remove(path) && !QDir().rmdir(path))
        fileFailure(QStringLiteral("Cannot replace the link"), path,
                    QStringLiteral("it cannot be removed"));
}

// Creates the first `count` components below `target` as real folders. A
// link in the way is replaced by a folder, so nothing lands outside `target`.
QString makeFolders(const QString &target, const QStringList &components, qsizetype count)
{
    QString path = target;
    for (qsizetype i = 0; i < count; ++i) {
        path = core::joinPath(path, {components.at(i)});
        const QFileInfo info(path);
        if (isLink(info))
            removeLink(path);
        else if (info.isDir())
            continue;
        else if (info.exists())
            fileFailure(QStringLiteral("Cannot create the folder"), path,
                        QStringLiteral("a file of that name is in the way"));
        // Another download may create the same folder at the same moment.
        if (!QDir().mkdir(path) && !QFileInfo(path).isDir())
            fileFailure(QStringLiteral("Cannot create the folder"), path,
                        QStringLiteral("the system refused"));
    }
    return path;
}

// CRC-32 as ZIP uses it (ISO 3309, reflected), to hold an entry's data
// against its directory record. Eight bytes a step (table k advances a byte
// by k more zero bytes): correction files run to hundreds of MiB.
using CrcTables = std::array<std::array<quint32, 256>, 8>;
constexpr CrcTables crcTables = [] {
    CrcTables tables{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (quint32 n = 0; n < 256; ++n)
            tables[k][n] = tables[0][tables[k - 1][n] & 0xFF] ^ (tables[k - 1][n] >> 8);
    }
    return tables;
}();

quint32 updateCrc32(quint32 crc, const void *data, size_t size)
{
    const auto *p = static_cast<const quint8 *>(data);
    const auto &t = crcTables;
    crc = ~crc;
    for (; size >= 8; size -= 8, p += 8) {
        const quint32 low =
            crc ^ (quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; size > 0; --size, ++p)
        crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

[[noreturn]] void recordMismatch(const QString &file_path, const QString &name)
{
    archiveFailure(file_path,
                   QStringLiteral("entry \"%1\" does not match its directory record").arg(name));
}

// The library takes an entry's sizes and CRC-32 from its local header and
// only warns when the directory record says otherwise; the record, which
// gives the entry its name, is what counts here.
void checkHeader(archive_entry *entry, const ZipDirectoryEntry &listed, const QString &file_path)
{
    if (listed.isEncrypted() || archive_entry_is_data_encrypted(entry))
        archiveFailure(file_path, QStringLiteral("entry \"%1\" is encrypted").arg(listed.name));
    // The library gives a link no size: its stored bytes come as its target.
    if (!listed.isDirectory() && archive_entry_filetype(entry) != AE_IFLNK &&
        archive_entry_size_is_set(entry) &&
        static_cast<quint64>(archive_entry_size(entry)) != listed.uncompressedSize)
        recordMismatch(file_path, listed.name);
}

// A finished temporary file, closed for good, waiting to be renamed over its
// target; removed when it never gets there. (A QTemporaryFile keeps its
// handle open after close() on Windows, where an open file cannot be renamed.)
class PendingFile
{
public:
    explicit PendingFile(QString path) : m_path(std::move(path)) {}
    ~PendingFile()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    PendingFile(PendingFile &&other) noexcept : m_path(std::exchange(other.m_path, QString())) {}
    PendingFile &operator=(PendingFile &&) = delete;
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    const QString &path() const { return m_path; }
    // Its name is gone; never remove whatever might take that name later.
    void release() { m_path.clear(); }

private:
    QString m_path;
};

// Reads one file entry into a temporary file beside `path`, complete,
// CRC-checked and closed; nothing at `path` is touched. (No fsync: this
// guards against bad archives, not power loss, and syncing 100 MiB files
// costs more than the whole unpacking.)
PendingFile readEntry(archive *reader, archive_entry *entry, const QString &path,
                      const QString &file_path, const ZipDirectoryEntry &listed)
{
    auto file = std::make_unique<QTemporaryFile>(QFileInfo(path).absolutePath() +
                                                 QStringLiteral("/.lumatra-XXXXXX"));
    if (!file->open())
        fileFailure(QStringLiteral("Cannot write"), path, file->errorString());

    if (archive_entry_filetype(entry) == AE_IFLNK) {
        // A link entry stores its target as data: install those bytes as a
        // file. The library hands them over converted to the locale, so
        // neither their length nor their CRC-32 can be held against the record.
        const char *target = archive_entry_symlink(entry);
        const QByteArray bytes = target ? QByteArray(target) : QByteArray();
        if (file->write(bytes) != bytes.size())
            fileFailure(QStringLiteral("Cannot write"), path, file->errorString());
    } else {
        qint64 written = 0;
        quint32 crc = 0;
        for (;;) {
            const void *buffer = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int result = archive_read_data_block(reader, &buffer, &size, &offset);
            if (result == ARCHIVE_EOF)
                break;
            // A CRC mismatch comes as a warning with the last block: as
            // anything short of OK, it discards the file.
            if (result != ARCHIVE_OK)
                archiveFailure(
                    file_path,
                    QStringLiteral("entry \"%1\": %2").arg(listed.name, errorText(reader)));
            if (offset != written)
                archiveFailure(file_path,
                               QStringLiteral("entry \"%1\": data out of order").arg(listed.name));
            const auto length = static_cast<qint64>(size);
            if (file->write(static_cast<const char *>(buffer), length) != length)
                fileFailure(QStringLiteral("Cannot write"), path, file->errorString());
            crc = updateCrc32(crc, buffer, size);
            written += length;
        }
        if (static_cast<quint64>(written) != listed.uncompressedSize || crc != listed.crc32)
            recordMismatch(file_path, listed.name);
    }
    if (!file->flush())
        fileFailure(QStringLiteral("Cannot write"), path, file->errorString());
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                         QFileDevice::ReadOther);
    file->close();
    file->setAutoRemove(false);
    PendingFile pending(file->fileName());
    file.reset();
    return pending;
}

// Renames the finished file over `path`: the file that was there stays as it
// was until then.
void install(PendingFile &file, const QString &path)
{
    std::error_code error;
    std::filesystem::rename(nativePath(file.path()), nativePath(path), error);
    if (error)
        fileFailure(QStringLiteral("Cannot write"), path,
                    QString::fromLocal8Bit(error.message().c_str()));
    file.release();
}

bool sameFile(const QString &a, const QString &b)
{
    std::error_code error;
    return std::filesystem::equivalent(nativePath(a), nativePath(b), error) && !error;
}

// A file entry whose target is the archive itself: installed once the
// archive is read and closed, in its place.
struct DeferredFile
{
    PendingFile file;
    QString path;
};

void extractEntry(archive *reader, archive_entry *entry, const ZipDirectoryEntry &listed,
                  const QString &target, const QString &file_path,
                  std::vector<DeferredFile> &deferred)
{
    checkHeader(entry, listed, file_path);
    const QStringList components = entryPathComponents(listed.name);
    if (listed.isDirectory()) {
        makeFolders(target, components, components.size());
        return;
    }
    if (components.isEmpty())
        archiveFailure(file_path,
                       QStringLiteral("entry \"%1\" names no file in the folder").arg(listed.name));
    const QString folder = makeFolders(target, components, components.size() - 1);
    const QString path = core::joinPath(folder, {components.last()});
    if (isLink(QFileInfo(path)))
        removeLink(path);
    PendingFile file = readEntry(reader, entry, path, file_path, listed);
    if (sameFile(path, file_path))
        deferred.push_back({std::move(file), path});
    else
        install(file, path);
}

} // namespace

core::DownloadResults unzip(const QString &file_path, quint64 serial)
{
    const QString target = QFileInfo(file_path).absolutePath();
    const QList<ZipDirectoryEntry> listed = readZipDirectory(file_path);

    QStringList names;
    names.reserve(listed.size());
    for (const ZipDirectoryEntry &entry : listed)
        names.append(entry.name);

    std::vector<DeferredFile> deferred;
    if (!listed.isEmpty()) {
        // The library hands out entries in the order of their data in the
        // file; the central directory may list them in another order.
        QList<qsizetype> order(listed.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return listed.at(a).localHeaderOffset < listed.at(b).localHeaderOffset;
        });

        const ArchiveReader reader = openArchive(file_path);
        for (const qsizetype index : order) {
            archive_entry *entry = nullptr;
            const int result = archive_read_next_header(reader.get(), &entry);
            if (result == ARCHIVE_EOF)
                archiveFailure(file_path, QStringLiteral("entries are missing"));
            // A warning here is about converting names to the locale (the
            // names used are the ones decoded from the central directory) or
            // about a local header that disagrees with its record, which the
            // entry is checked against anyway.
            if (result < ARCHIVE_WARN)
                archiveFailure(file_path, errorText(reader.get()));
            extractEntry(reader.get(), entry, listed.at(index), target, file_path, deferred);
        }
        archive_entry *extra = nullptr;
        if (archive_read_next_header(reader.get(), &extra) != ARCHIVE_EOF)
            archiveFailure(file_path, QStringLiteral("more entries than its directory lists"));
    }

    // The archive is closed by now: on Windows an open file can be neither
    // replaced nor deleted.
    bool replaced = false;
    for (DeferredFile &file : deferred)
        install(file.file, file.path);
    for (const DeferredFile &file : deferred)
        replaced = replaced || sameFile(file.path, file_path);
    QFile archiveFile(file_path);
    if (!replaced && !archiveFile.remove())
        fileFailure(QStringLiteral("Cannot delete the archive"), file_path,
                    archiveFile.errorString());
    return {serial, names};
}

} // namespace lumatra_swir::serials
