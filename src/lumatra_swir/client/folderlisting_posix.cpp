#include "lumatra_swir/client/folderlisting.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>

namespace lumatra_swir::client {

namespace {

struct CloseFolder
{
    void operator()(DIR *folder) const { ::closedir(folder); }
};

// The name with every byte that is not part of valid UTF-8 written as \xNN.
QString escaped(const QByteArray &name)
{
    QString shown;
    qsizetype at = 0;
    while (at < name.size()) {
        // The longest prefix from `at` that decodes and encodes back unchanged.
        qsizetype length = std::min<qsizetype>(4, name.size() - at);
        for (; length > 0; --length) {
            const QByteArray piece = name.mid(at, length);
            if (QFile::encodeName(QFile::decodeName(piece)) == piece)
                break;
        }
        if (length == 0) {
            shown += QStringLiteral("\\x%1").arg(uchar(name.at(at)), 2, 16, QLatin1Char('0'));
            ++at;
        } else {
            shown += QFile::decodeName(name.mid(at, length));
            at += length;
        }
    }
    return shown;
}

} // namespace

FolderListing listFolder(const QString &path)
{
    FolderListing listing;
    const std::unique_ptr<DIR, CloseFolder> folder(::opendir(QFile::encodeName(path).constData()));
    if (!folder) {
        listing.error = qt_error_string(errno);
        return listing;
    }
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(folder.get());
        if (!entry) {
            if (errno != 0)
                listing.error = qt_error_string(errno);
            break;
        }
        const QByteArray stored(entry->d_name);
        if (stored == "." || stored == "..")
            continue;
        // File names are UTF-8 to Qt; one that does not come back unchanged
        // from text cannot be opened by its text at all.
        const QString name = QFile::decodeName(stored);
        if (QFile::encodeName(name) == stored)
            listing.entries.append({name, name, QString()});
        else
            listing.entries.append(
                {QString(), escaped(stored), QStringLiteral("its name is not valid UTF-8")});
    }
    return listing;
}

} // namespace lumatra_swir::client
