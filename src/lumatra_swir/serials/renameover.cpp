/*
 * Renames one file over another and hands a failure back as a std::error_code rather than an
 * exception; errorText() turns that code into text, and both names pass through nativePath()
 * first.
 */
#include "lumatra_swir/serials/renameover.h"

#include <QFile>

namespace lumatra_swir::serials {

std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

std::error_code renameOver(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(nativePath(from), nativePath(to), error);
    return error;
}

QString errorText(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message().c_str());
}

} // namespace lumatra_swir::serials
