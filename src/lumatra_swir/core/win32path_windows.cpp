#include "lumatra_swir/core/win32path.h"

#include <QDir>

namespace lumatra_swir::core {

namespace {

// Folders are limited to MAX_PATH - 12 characters (room for an 8.3 name).
constexpr qsizetype classicLimit = 248;

} // namespace

std::wstring win32Path(const QString &path)
{
    QString native = QDir::toNativeSeparators(path);
    if (native.size() < classicLimit || native.startsWith(QLatin1String("\\\\?\\")) ||
        native.startsWith(QLatin1String("\\\\.\\")))
        return native.toStdWString();
    const QString cleaned = QDir::toNativeSeparators(QDir::cleanPath(path));
    if (cleaned.startsWith(QLatin1String("\\\\")))
        native = QLatin1String("\\\\?\\UNC\\") + cleaned.mid(2);
    else if (cleaned.size() >= 3 && cleaned.at(1) == QLatin1Char(':') &&
             cleaned.at(2) == QLatin1Char('\\'))
        native = QLatin1String("\\\\?\\") + cleaned;
    else
        native = cleaned; // relative or drive-relative: the system resolves it
    return native.toStdWString();
}

} // namespace lumatra_swir::core
