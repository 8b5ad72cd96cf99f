#include "lumatra_swir/serials/stagedset.h"

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/filesync.h"
#include "lumatra_swir/core/writeall.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/fileoperations.h"
#include "lumatra_swir/serials/linkremoval.h"
#include "lumatra_swir/serials/stagedfile.h"
#include "lumatra_swir/serials/stagingnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <numeric>

#include <limits>
#include <system_error>
#include <vector>

namespace lumatra_swir::serials {

namespace {

// The record of one install()'s moves: for each file its staged path, where
// its original goes (empty: none) and its target, as JSON.
QString recordPath(const QString &root, quint64 serial)
{
    return QDir(root).filePath(QStringLiteral(".lumatra-%1-moves").arg(serial));
}

// A name kept in the set, as it was given: a leading byte order mark (a
// name may begin with one) is part of it.
QString decoded(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    return decoder(bytes);
}

// `text` as a JSON string, in UTF-8.
void appendJsonString(QByteArray &out, const QString &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

void StagedSet::recover(const QString &root, quint64 serial)
{
    const QString path = recordPath(root, serial);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    const auto unusable = [&path](const QString &why) {
        return Error(QStringLiteral("Cannot finish the interrupted installation recorded in %1: %2")
                         .arg(path, why)
                         .toStdString());
    };
    if (isLink(info) || !info.isFile())
        throw unusable(QStringLiteral("not a file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw unusable(file.errorString());
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(16 * 1024 * 1024), &parsed);
    file.close();
    if (!document.isArray())
        throw unusable(QStringLiteral("not a record of moves"));

    struct Recorded
    {
        QString staged;
        QString aside;
        QString target;
    };
    std::vector<Recorded> moves;
    bool complete = true;
    for (const QJsonValue &entry : document.array()) {
        const QJsonObject object = entry.toObject();
        Recorded move{object.value(QStringLiteral("staged")).toString(),
                      object.value(QStringLiteral("aside")).toString(),
                      object.value(QStringLiteral("target")).toString()};
        // Only what an installation of this serial below `root` writes: a
        // record must not move or remove anything else.
        const auto below = [&root](const QString &file) {
            return QDir::cleanPath(file).startsWith(QDir::cleanPath(root) + QLatin1Char('/'));
        };
        const bool staging = below(move.staged) &&
                             isStagingName(QFileInfo(move.staged).fileName(), serial) &&
                             (move.aside.isEmpty() || move.aside == setAsideName(move.staged));
        if (!staging || !below(move.target))
            throw unusable(QStringLiteral("not a record of moves"));
        // A staged file that is still there never reached its target.
        complete = complete && !QFileInfo::exists(move.staged);
        moves.push_back(std::move(move));
    }

    QStringList stuck;
    if (complete) {
        // Only the originals' removal was left.
        for (const Recorded &move : moves)
            if (!move.aside.isEmpty())
                removeFile(move.aside);
    } else {
        for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
            if (!it->aside.isEmpty() && QFileInfo::exists(it->aside)) {
                if (const std::error_code error = renameOver(it->aside, it->target))
                    stuck.append(QStringLiteral("%1 (kept as %2: %3)")
                                     .arg(it->target, it->aside, errorText(error)));
            } else if (it->aside.isEmpty() && !QFileInfo::exists(it->staged)) {
                // A new file where there was none: not part of the set that
                // stands again.
                removeFile(it->target);
            }
            // Staged files that never moved, in whatever folder.
            removeFile(it->staged);
        }
    }
    if (!stuck.isEmpty())
        throw unusable(QStringLiteral("cannot put back ") + stuck.join(QStringLiteral(", ")));
    removeFile(path);
}

StagedSet::StagedSet(quint64 serial, const QString &root, qsizetype files)
    : m_serial(serial), m_root(root), m_fileSystemSync(root),
      // A sync of the whole file system also writes out whatever else waits
      // there (the archive itself, other programs' files): worth it only
      // where a sync per file would cost more, for many files.
      m_syncEach(files <= syncEachUpTo || !m_fileSystemSync.available())
{
    m_files.reserve(static_cast<size_t>(files));
    // A file name and a staging suffix take about this much: room made once
    // rather than twice the text while it grows.
    constexpr qsizetype namesPerFile = 24;
    m_names.reserve(std::min(files, std::numeric_limits<qsizetype>::max() / namesPerFile) *
                    namesPerFile);
}

StagedSet::~StagedSet()
{
    for (const File &file : m_files) {
        if (!file.placed)
            removeFile(stagedPath(file));
    }
}

void StagedSet::add(StagedFile &staged)
{
    if (m_files.size() >= std::numeric_limits<quint32>::max() ||
        m_names.size() > std::numeric_limits<quint32>::max() - 2 * 65536)
        throw Error(QStringLiteral("Cannot install more files at once than %1")
                        .arg(m_files.size())
                        .toStdString());
    File file;
    const auto folder = m_folderIndex.constFind(staged.folder());
    if (folder != m_folderIndex.cend()) {
        file.folder = *folder;
    } else {
        file.folder = static_cast<quint32>(m_folders.size());
        m_folders.append(staged.folder());
        m_folderIndex.insert(staged.folder(), file.folder);
    }
    const QByteArray name = staged.name().toUtf8();
    // Six ASCII letters or digits.
    const QByteArray suffix = stagingSuffix(staged.stagingName()).toLatin1();
    // A name longer than a file system takes could not have been created.
    if (name.size() > 65535)
        throw Error(QStringLiteral("Cannot install %1: its name is too long")
                        .arg(staged.target())
                        .toStdString());
    file.name = static_cast<quint32>(m_names.size());
    file.nameLength = static_cast<quint16>(name.size());
    m_names += name;
    file.staging = static_cast<quint32>(m_names.size());
    file.stagingLength = static_cast<quint8>(suffix.size());
    m_names += suffix;
    m_files.push_back(file);
    staged.release();
}

QString StagedSet::stagedPath(const File &file) const
{
    return core::joinPath(m_folders.at(file.folder),
                          {stagingName(m_serial, QString::fromLatin1(QByteArrayView(m_names).sliced(
                                                     file.staging, file.stagingLength)))});
}

QString StagedSet::target(const File &file) const
{
    return core::joinPath(m_folders.at(file.folder),
                          {decoded(QByteArrayView(m_names).sliced(file.name, file.nameLength))});
}

QString StagedSet::aside(const File &file) const
{
    return setAsideName(stagedPath(file));
}

void StagedSet::checkTargets()
{
    for (File &file : m_files) {
        const QString path = target(file);
        switch (pathKind(path)) {
        case PathKind::Link:
            if (!removeLink(path))
                throw Error(QStringLiteral("Cannot replace the link %1: it cannot be removed")
                                .arg(path)
                                .toStdString());
            break;
        case PathKind::Folder:
            throw Error(QStringLiteral("Cannot write %1: a folder of that name is in the way")
                            .arg(path)
                            .toStdString());
        case PathKind::Other:
            file.hasAside = true;
            break;
        case PathKind::Missing:
            break;
        }
    }
    // A target that an earlier file of the set takes has a file to set aside
    // by then. Found by sorting, not by a set of the targets' paths.
    std::vector<quint32> order(m_files.size());
    std::iota(order.begin(), order.end(), 0U);
    const auto key = [this](quint32 index) {
        const File &file = m_files[index];
        return std::pair(file.folder, QByteArrayView(m_names).sliced(file.name, file.nameLength));
    };
    std::stable_sort(order.begin(), order.end(),
                     [&key](quint32 a, quint32 b) { return key(a) < key(b); });
    for (size_t i = 1; i < order.size(); ++i) {
        if (key(order[i]) == key(order[i - 1]))
            m_files[order[i]].hasAside = true;
    }
}

void StagedSet::writeRecord(const QString &path) const
{
    QSaveFile record(path);
    const auto failed = [&] {
        return Error(
            QStringLiteral("Cannot write %1: %2").arg(path, record.errorString()).toStdString());
    };
    if (!record.open(QIODevice::WriteOnly))
        throw failed();
    // Written as it is made, in pieces: a whole record of a large archive
    // would be held twice over (as JSON values and as text).
    QByteArray text("[");
    for (size_t i = 0; i < m_files.size(); ++i) {
        const File &file = m_files[i];
        if (i > 0)
            text += ',';
        text += "{\"staged\":";
        appendJsonString(text, stagedPath(file));
        text += ",\"aside\":";
        appendJsonString(text, file.hasAside ? aside(file) : QString());
        text += ",\"target\":";
        appendJsonString(text, target(file));
        text += '}';
        if (text.size() >= 64 * 1024) {
            if (!core::writeAll(record, text))
                throw failed();
            text.clear();
        }
    }
    text += ']';
    if (!core::writeAll(record, text) || !record.commit())
        throw failed();
}

QStringList StagedSet::undo(size_t count)
{
    QStringList failures;
    for (size_t i = count; i-- > 0;) {
        const File &file = m_files[i];
        const QString path = target(file);
        if (file.setAside) {
            // Puts the old file back over the new one in one step.
            const QString old = aside(file);
            if (const std::error_code error = renameOver(old, path))
                failures.append(
                    QStringLiteral("%1 (kept as %2: %3)").arg(path, old, errorText(error)));
        } else if (file.placed) {
            if (const std::error_code error = removeFile(path))
                failures.append(QStringLiteral("%1 (cannot remove the new file: %2)")
                                    .arg(path, errorText(error)));
        }
    }
    return failures;
}

void StagedSet::install(UnzipHook hook)
{
    // The staged files' data on the disk before any of them takes a target's
    // place: a power loss right after must not leave an empty correction file
    // where the old one was.
    if (!syncsEachFile() && !m_fileSystemSync.sync(m_folders))
        throw Error(QStringLiteral("Cannot write the files for %1 to the disk: the system did "
                                   "not confirm it")
                        .arg(m_root)
                        .toStdString());
    // Everything that needs a look at the targets happens before the first
    // rename.
    checkTargets();

    // Nothing but renames from here to the end of the loop: a process killed
    // here leaves a mixed set, which the record lets the next installation
    // settle.
    const QString record = recordPath(m_root, m_serial);
    writeRecord(record);
    for (size_t done = 0; done < m_files.size(); ++done) {
        File &file = m_files[done];
        const QString path = target(file);
        std::error_code error;
        if (file.hasAside) {
            error = renameOver(path, aside(file));
            // Gone meanwhile: nothing to set aside.
            file.setAside = !error;
            if (error == std::errc::no_such_file_or_directory)
                error.clear();
        }
        if (!error && file.setAside)
            unzipReached(hook, UnzipStep::SetAside, static_cast<qsizetype>(done));
        if (!error) {
            error = renameOver(stagedPath(file), path);
            file.placed = !error;
        }
        if (error) {
            // This file too: its original may be aside.
            const QStringList stuck = undo(done + 1);
            QString message = QStringLiteral("Cannot write %1: %2").arg(path, errorText(error));
            if (!stuck.isEmpty())
                message += QStringLiteral("; not restored: ") + stuck.join(QStringLiteral(", "));
            else
                removeFile(record);
            throw Error(message.toStdString());
        }
        unzipReached(hook, UnzipStep::Renamed, static_cast<qsizetype>(done + 1));
    }

    // The renames made durable before the originals go: after a power loss
    // the folder holds the new set or, with the record, the way back. (A
    // file system sync commits them all in one go.)
    if (m_syncEach || !m_fileSystemSync.sync(m_folders)) {
        for (const QString &folder : m_folders)
            core::syncFolder(folder);
    }
    for (const File &file : m_files) {
        if (!file.setAside)
            continue;
        const QString old = aside(file);
        if (removeFile(old)) {
            QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            removeFile(old);
        }
    }
    removeFile(record);
}

} // namespace lumatra_swir::serials
