#include "lumatra_swir/serials/regularfile.h"

#include "lumatra_swir/serials/errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace lumatra_swir::serials {

namespace {

[[noreturn]] void refuse(const QString &path, const QString &reason)
{
    throw ParameterFileError((path + QLatin1String(": cannot read: ") + reason).toStdString());
}

} // namespace

RegularFile readRegularFile(const QString &path, qint64 limit)
{
    // Folders are the only thing besides files that a path of the file
    // system names here: pipes and devices have names of their own
    // (\\.\pipe\..., \\.\NUL), never a parameter file's.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        refuse(path, QStringLiteral("not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(path, file.errorString());
    RegularFile result;
    result.size = file.size();
    if (result.size > limit)
        refuse(path, QStringLiteral("larger than %1 bytes (%2 bytes)").arg(limit).arg(result.size));
    result.modified =
        file.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch() * 1000000;
    // One byte more than allowed shows a file that grew meanwhile.
    result.content = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        refuse(path, file.errorString());
    if (result.content.size() > limit)
        refuse(path, QStringLiteral("larger than %1 bytes").arg(limit));
    return result;
}

} // namespace lumatra_swir::serials
