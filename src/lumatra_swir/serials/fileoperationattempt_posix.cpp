/*
 * Makes each attempt with one system call and returns its errno in the generic category, so that
 * it compares equal to the std::errc values callers test for.
 */
#include "lumatra_swir/serials/fileoperationattempt.h"
#include "lumatra_swir/serials/fileoperations.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace lumatra_swir::serials {

std::error_code renameOnce(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return {errno, std::generic_category()};
    return {};
}

std::error_code removeOnce(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return {errno, std::generic_category()};
    return {};
}

std::error_code openFailure(const QString &)
{
    // A general code is enough here: openWaitingWhileHeld() asks only whether there was an error.
    return std::make_error_code(std::errc::io_error);
}

bool held(const std::error_code &)
{
    return false;
}

QString errorText(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message().c_str());
}

} // namespace lumatra_swir::serials
