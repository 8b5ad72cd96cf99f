#include "lumatra_swir/serials/regularfile.h"

#include "lumatra_swir/core/regularfile.h"
#include "lumatra_swir/serials/errors.h"

#include <QFile>

namespace lumatra_swir::serials {

namespace {

[[noreturn]] void refuse(const QString &path, const QString &reason)
{
    throw ParameterFileError((path + QLatin1String(": cannot read: ") + reason).toStdString());
}

} // namespace

RegularFile readRegularFile(const QString &path, qint64 limit)
{
    // What is opened is checked on the open file itself, so nothing can be
    // swapped in between the check and the reading.
    QFile file;
    try {
        core::openRegularFile(file, path);
    } catch (const core::RegularFileError &error) {
        refuse(path, error.reason);
    }
    const std::optional<core::FileStamp> stamp = core::stampOf(file);
    if (!stamp)
        refuse(path, QStringLiteral("its state cannot be read"));
    if (stamp->size > limit)
        refuse(path, QStringLiteral("larger than %1 bytes (%2 bytes)").arg(limit).arg(stamp->size));

    RegularFile result;
    result.size = stamp->size;
    result.modified = stamp->modifiedNs;
    // One byte more than allowed shows a file that grew meanwhile.
    result.content = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        refuse(path, file.errorString());
    if (result.content.size() > limit)
        refuse(path, QStringLiteral("larger than %1 bytes").arg(limit));
    return result;
}

} // namespace lumatra_swir::serials
