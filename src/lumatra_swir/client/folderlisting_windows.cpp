/*
 * Lists one folder through a Win32 find handle. listFolder turns the path into a wildcard pattern,
 * walks the matches and sorts each name into usable or unnameable, while Search closes the handle
 * however the function is left. Failures come back in the listing's error text, not as exceptions,
 * so a caller must look there before relying on the entries.
 */
#include "lumatra_swir/client/folderlisting.h"

#include "lumatra_swir/core/win32path.h"
#include "lumatra_swir/core/windowserror.h"

#include <QDir>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lumatra_swir::client {

namespace {

// Owns the find handle; copying is deleted because two owners would close it twice.
class Search
{
public:
    explicit Search(HANDLE handle) : m_handle(handle) {}
    ~Search()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            FindClose(m_handle);
    }
    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;

    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// The name with every unpaired surrogate written as \uXXXX.
QString escaped(const QString &name)
{
    QString shown;
    for (qsizetype at = 0; at < name.size(); ++at) {
        const QChar c = name.at(at);
        if (c.isHighSurrogate() && at + 1 < name.size() && name.at(at + 1).isLowSurrogate()) {
            shown += c;
            shown += name.at(++at);
        } else if (c.isSurrogate()) {
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

FolderListing listFolder(const QString &path)
{
    FolderListing listing;
    QString pattern = QDir::toNativeSeparators(path);
    if (!pattern.endsWith(QLatin1Char('\\')))
        pattern += QLatin1Char('\\');
    pattern += QLatin1Char('*');
    WIN32_FIND_DATAW found{};
    const Search search(FindFirstFileExW(core::win32Path(pattern).c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0));
    if (search.get() == INVALID_HANDLE_VALUE) {
        // Finding no match at all counts as an empty folder, not as a failure.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
            listing.error = core::windowsErrorText(error);
        return listing;
    }
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // NTFS takes any 16-bit units; a lone surrogate has no UTF-8 form
        // for the remote path.
        if (name.isValidUtf16())
            listing.entries.append({name, name, QString()});
        else
            listing.entries.append(
                {QString(), escaped(name), QStringLiteral("its name is not valid UTF-16")});
    } while (FindNextFileW(search.get(), &found));
    // FindNextFileW gives zero both at the end and on failure, and only the error code tells them
    // apart. Entries read before a failure stay in the listing beside the error.
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES)
        listing.error = core::windowsErrorText(error);
    return listing;
}

} // namespace lumatra_swir::client
