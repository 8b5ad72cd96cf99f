#include "lumatra_swir/serials/unzip.h"

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/regularfile.h"
#include "lumatra_swir/serials/archiveapi.h"
#include "lumatra_swir/serials/entrypath.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/fileoperations.h"
#include "lumatra_swir/serials/linkremoval.h"
#include "lumatra_swir/serials/seriallock.h"
#include "lumatra_swir/serials/stagedfile.h"
#include "lumatra_swir/serials/stagedset.h"
#include "lumatra_swir/serials/stagingnames.h"
#include "lumatra_swir/serials/zipdirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <QThread>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <numeric>
#include <set>
#include <vector>

namespace lumatra_swir::serials {

namespace {

struct ArchiveFree
{
    void operator()(archive *a) const { archiveApi().read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

QString errorText(archive *a)
{
    const char *text = archiveApi().error_string(a);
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

// How the library reads the archive's entries. Streaming, it reads them one
// after another and keeps nothing of the ones behind it; by the directory, it
// keeps the whole directory (about 150 bytes an entry) but finds every entry
// through it.
enum class Reading
{
    Streaming,
    ByDirectory,
};

// Thrown while streaming when the entries are not one after another where
// the directory places them (data between them, before the first or after
// the last): read through the directory, the archive is what its directory
// says.
struct NotStreamable
{};

// A failure of the entries' order or headers: streaming, the archive is read
// again through its directory, which alone decides.
[[noreturn]] void structureFailure(Reading reading, const QString &file_path, const QString &reason)
{
    if (reading == Reading::Streaming)
        throw NotStreamable{};
    archiveFailure(file_path, reason);
}

// Streaming, unless the first entry does not begin the file (a stub before
// it, as a self-extracting archive has) or an entry's end can be found only
// through the directory: reading on, the library would take the first bytes
// in its data that look like the record of its sizes for its end.
Reading readingFor(const QList<ZipDirectoryEntry> &listed)
{
    const bool fromTheStart =
        std::any_of(listed.cbegin(), listed.cend(),
                    [](const ZipDirectoryEntry &entry) { return entry.localHeaderOffset == 0; });
    const bool sizesAfter =
        std::any_of(listed.cbegin(), listed.cend(),
                    [](const ZipDirectoryEntry &entry) { return entry.isStoredWithSizesAfter(); });
    return fromTheStart && !sizesAfter ? Reading::Streaming : Reading::ByDirectory;
}

ArchiveReader openArchive(const QString &file_path, Reading reading)
{
    ArchiveReader reader(archiveApi().read_new());
    if (!reader)
        archiveFailure(file_path, QStringLiteral("out of memory"));
    // Either way the entries are held against the central directory, read
    // here (zipdirectory.cpp): names, order, where each begins, sizes and
    // CRC-32. The library's own CRC-32 check (against the local header) is
    // off: readEntry checks every entry's data against its directory record,
    // which is what counts, and one CRC pass over the data is enough.
    if (reading == Reading::Streaming)
        archiveApi().read_support_format_zip_streamable(reader.get());
    else
        archiveApi().read_support_format_zip_seekable(reader.get());
    if (archiveApi().read_set_options(reader.get(), "zip:ignorecrc32") != ARCHIVE_OK)
        archiveFailure(file_path, errorText(reader.get()));
    constexpr size_t blockSize = 256 * 1024;
#ifdef Q_OS_WIN
    const int result = archiveApi().read_open_filename_w(
        reader.get(), reinterpret_cast<const wchar_t *>(file_path.utf16()), blockSize);
#else
    const int result = archiveApi().read_open_filename(
        reader.get(), QFile::encodeName(file_path).constData(), blockSize);
#endif
    if (result != ARCHIVE_OK)
        archiveFailure(file_path, errorText(reader.get()));
    return reader;
}

// Creates the first `count` components below `target` as real folders. A
// link in the way is replaced by a folder, so nothing lands outside `target`.
QString makeFolders(const QString &target, const QStringList &components, qsizetype count)
{
    QString path = target;
    for (qsizetype i = 0; i < count; ++i) {
        path = core::joinPath(path, {components.at(i)});
        const QFileInfo info(path);
        if (isLink(info)) {
            if (!removeLink(path))
                fileFailure(QStringLiteral("Cannot replace the link"), path,
                            QStringLiteral("it cannot be removed"));
        } else if (info.isDir()) {
            continue;
        } else if (info.exists()) {
            fileFailure(QStringLiteral("Cannot create the folder"), path,
                        QStringLiteral("a file of that name is in the way"));
        }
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
    if (listed.isEncrypted() || archiveApi().entry_is_data_encrypted(entry))
        archiveFailure(file_path, QStringLiteral("entry \"%1\" is encrypted").arg(listed.name));
    // The library gives a link no size: its stored bytes come as its target.
    if (!listed.isDirectory() && archiveApi().entry_filetype(entry) != AE_IFLNK &&
        archiveApi().entry_size_is_set(entry) &&
        static_cast<quint64>(archiveApi().entry_size(entry)) != listed.uncompressedSize)
        recordMismatch(file_path, listed.name);
}

void stopIfRequested(const QString &file_path)
{
    const QThread *thread = QThread::currentThread();
    if (thread && thread->isInterruptionRequested())
        throw Error(
            QStringLiteral("Unpacking of %1 stopped on request").arg(file_path).toStdString());
}

// Reads one file entry into its staged file, complete, checked against its
// directory record and closed (synced to the disk first with `sync`).
// Nothing at the target is touched.
void readEntry(archive *reader, archive_entry *entry, StagedFile &file, const QString &file_path,
               const ZipDirectoryEntry &listed, bool sync, UnzipHook hook)
{
    if (archiveApi().entry_filetype(entry) == AE_IFLNK) {
        // A link entry stores its target as data: install those bytes as a
        // file. The library hands them over converted to the locale, so
        // neither their length nor their CRC-32 can be held against the record.
        const char *target = archiveApi().entry_symlink(entry);
        const QByteArray bytes = target ? QByteArray(target) : QByteArray();
        file.write(bytes.constData(), bytes.size());
    } else if (listed.uncompressedSize == 0) {
        // Nothing to read. Writers store an empty entry with LZMA without
        // even the LZMA header, which the library refuses to decode.
        if (listed.crc32 != 0)
            recordMismatch(file_path, listed.name);
    } else {
        quint64 written = 0;
        quint32 crc = 0;
        for (;;) {
            stopIfRequested(file_path);
            const void *buffer = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int result = archiveApi().read_data_block(reader, &buffer, &size, &offset);
            if (result == ARCHIVE_EOF)
                break;
            // A CRC mismatch comes as a warning with the last block: as
            // anything short of OK, it discards the file.
            if (result != ARCHIVE_OK)
                archiveFailure(
                    file_path,
                    QStringLiteral("entry \"%1\": %2").arg(listed.name, errorText(reader)));
            if (offset < 0 || static_cast<quint64>(offset) != written)
                archiveFailure(file_path,
                               QStringLiteral("entry \"%1\": data out of order").arg(listed.name));
            // Data that inflates past its stated size stops here, not once
            // it has filled the disk.
            if (size > listed.uncompressedSize - written)
                archiveFailure(file_path,
                               QStringLiteral("entry \"%1\" holds more than the %2 bytes its "
                                              "directory record states")
                                   .arg(listed.name)
                                   .arg(listed.uncompressedSize));
            file.write(static_cast<const char *>(buffer), static_cast<qint64>(size));
            crc = updateCrc32(crc, buffer, size);
            written += size;
            unzipReached(hook, UnzipStep::DataWritten, static_cast<qsizetype>(written));
        }
        if (written != listed.uncompressedSize)
            recordMismatch(file_path, listed.name);
        if (crc != listed.crc32)
            archiveFailure(file_path, QStringLiteral("entry \"%1\" does not match its directory "
                                                     "record: the CRC-32 of its data differs "
                                                     "(a damaged archive)")
                                          .arg(listed.name));
    }
    file.finish(sync);
}

// The path components below the target folder of each entry, made when
// needed rather than kept: an archive may hold a hundred thousand entries.
QStringList componentsOf(const ZipDirectoryEntry &entry)
{
    return entryPathComponents(entry.name);
}

// How many of an entry's components name folders.
qsizetype folderDepth(const ZipDirectoryEntry &entry, const QStringList &components)
{
    return entry.isDirectory() ? components.size() : components.size() - 1;
}

// The folders below `target` that the entries name and that are there
// already, as real folders: where a stopped installation may have left
// files. Nothing is created and no link is followed.
QStringList existingEntryFolders(const QString &target, const QList<ZipDirectoryEntry> &listed)
{
    std::set<QString> seen{target};
    QStringList folders{target};
    for (const ZipDirectoryEntry &entry : listed) {
        const QStringList components = componentsOf(entry);
        const qsizetype depth = folderDepth(entry, components);
        QString path = target;
        for (qsizetype k = 0; k < depth; ++k) {
            path = core::joinPath(path, {components.at(k)});
            if (seen.count(path))
                continue;
            const QFileInfo info(path);
            if (isLink(info) || !info.isDir())
                break;
            seen.insert(path);
            folders.append(path);
        }
    }
    return folders;
}

// The archive states how much it unpacks to; refuse it before writing a
// byte when that cannot fit (the staged files and the files they replace
// are on the disk at the same time).
void checkFreeSpace(const QString &target, const QList<ZipDirectoryEntry> &listed,
                    const QString &file_path)
{
    quint64 need = 0;
    for (const ZipDirectoryEntry &entry : listed) {
        if (!entry.isDirectory())
            need = entry.uncompressedSize > std::numeric_limits<quint64>::max() - need
                       ? std::numeric_limits<quint64>::max()
                       : need + entry.uncompressedSize;
    }
    if (need == 0)
        return;
    const QStorageInfo storage(target);
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    if (available >= 0 && need > static_cast<quint64>(available))
        throw Error(QStringLiteral("Not enough free space in %1 to unpack %2: its files need %3 "
                                   "bytes, %4 bytes are free")
                        .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(file_path))
                        .arg(need)
                        .arg(available)
                        .toStdString());
}

// Stages every file entry and creates every folder entry, in the order of
// the data in the archive, which is closed again on return.
void stageEntries(const QString &file_path, const QString &target,
                  const QList<ZipDirectoryEntry> &listed, Reading reading, StagedSet &staged,
                  UnzipHook hook)
{
    // The library hands out entries in the order of their data in the file;
    // the central directory may list them in another order.
    std::vector<quint32> order(static_cast<size_t>(listed.size()));
    std::iota(order.begin(), order.end(), 0U);
    std::stable_sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
        return listed.at(a).localHeaderOffset < listed.at(b).localHeaderOffset;
    });

    // The folders made (or found as real folders) for earlier entries are
    // not looked at again for each of their files: a folder of a thousand
    // entries costs its look-ups once.
    QHash<QString, QString> madeFolders;
    const auto folderFor = [&](const QStringList &components, qsizetype depth) {
        const QString key = components.mid(0, depth).join(QLatin1Char('/'));
        const auto made = madeFolders.constFind(key);
        if (made != madeFolders.cend())
            return *made;
        const QString folder = makeFolders(target, components, depth);
        madeFolders.insert(key, folder);
        return folder;
    };

    const bool syncEach = staged.syncsEachFile();
    const ArchiveReader reader = openArchive(file_path, reading);
    for (const quint32 index : order) {
        stopIfRequested(file_path);
        archive_entry *entry = nullptr;
        const int result = archiveApi().read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF)
            structureFailure(reading, file_path, QStringLiteral("entries are missing"));
        // A warning here is about converting names to the locale (the names
        // used are the ones decoded from the central directory) or about a
        // local header that disagrees with its record, which the entry is
        // checked against anyway.
        if (result < ARCHIVE_WARN)
            structureFailure(reading, file_path, errorText(reader.get()));
        const ZipDirectoryEntry &listedEntry = listed.at(index);
        // Streaming, the entry read must be the one that begins where its
        // record says (not data between entries that looks like one).
        if (reading == Reading::Streaming && static_cast<quint64>(archiveApi().read_header_position(
                                                 reader.get())) != listedEntry.localHeaderOffset)
            throw NotStreamable{};
        checkHeader(entry, listedEntry, file_path);
        const QStringList components = componentsOf(listedEntry);
        const QString folder = folderFor(components, folderDepth(listedEntry, components));
        if (listedEntry.isDirectory())
            continue;
        StagedFile file(folder, components.last(), staged.serial());
        readEntry(reader.get(), entry, file, file_path, listedEntry, syncEach, hook);
        staged.add(file);
        unzipReached(hook, UnzipStep::EntryStaged, staged.size());
    }
    archive_entry *extra = nullptr;
    if (archiveApi().read_next_header(reader.get(), &extra) != ARCHIVE_EOF)
        structureFailure(reading, file_path,
                         QStringLiteral("more entries than its directory lists"));
}

} // namespace

core::DownloadResults unzip(const QString &file_path, quint64 serial, const UnzipOptions &options)
{
    const QString target = QFileInfo(file_path).absolutePath();
    // Nested when the caller holds it already (a download does).
    const SerialLock lock(serial, target);
    const QList<ZipDirectoryEntry> listed = readZipDirectory(file_path);

    qsizetype files = 0;
    for (const ZipDirectoryEntry &entry : listed) {
        if (entry.isDirectory())
            continue;
        if (componentsOf(entry).isEmpty())
            archiveFailure(
                file_path,
                QStringLiteral("entry \"%1\" names no file in the folder").arg(entry.name));
        ++files;
    }

    // What an installation of this serial that was stopped midway left
    // behind; with the lock held, no live one is staging into these folders.
    // A set it was renaming into place is settled first: its originals set
    // aside are staging files too.
    StagedSet::recover(target, serial);
    for (const QString &folder : existingEntryFolders(target, listed))
        removeStagingLeftovers(folder, serial);
    checkFreeSpace(target, listed, file_path);

    // The set goes before the names are listed: of an archive of many
    // entries, both together would be the most this takes.
    std::optional<core::FileStamp> archive;
    std::optional<core::FileStamp> there;
    for (Reading reading = readingFor(listed);; reading = Reading::ByDirectory) {
        try {
            StagedSet staged(serial, target, files);
            if (!listed.isEmpty())
                stageEntries(file_path, target, listed, reading, staged, options.hook);

            // The archive is closed by now: on Windows an open file can be
            // neither replaced nor deleted.
            unzipReached(options.hook, UnzipStep::AllStaged, staged.size());
            // An entry named like the archive (in whatever spelling the file
            // system takes for that name) replaces it: its name then holds
            // correction data and must stay. Told once, by the file's
            // identity before and after, rather than by comparing every
            // target with the archive. The staged file existed before the
            // archive went, so it cannot have the archive's identity.
            archive = core::stampOf(file_path);
            staged.install(options.hook);
            there = core::stampOf(file_path);
            break;
        } catch (const NotStreamable &) {
            // What was staged went with the set; read again, by the
            // directory.
            LUMATRA_DEBUG(QStringLiteral("The entries of %1 do not follow one another; it is "
                                         "read again through its directory")
                              .arg(file_path));
        }
    }
    // The correction data is in place: an archive that cannot go costs
    // only its space, not the serial.
    if (archive && there && there->identity == archive->identity) {
        if (const std::error_code error = removeFile(file_path))
            LUMATRA_WARNING(QStringLiteral("Cannot delete the archive %1: %2")
                                .arg(file_path, errorText(error)));
    }
    QStringList names;
    names.reserve(listed.size());
    for (const ZipDirectoryEntry &entry : listed)
        names.append(entry.name);
    return {serial, names};
}

} // namespace lumatra_swir::serials
