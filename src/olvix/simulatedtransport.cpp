/*
 * Stands in for a camera bus by taking serial numbers from an environment variable. devices()
 * parses the variable afresh on each call and keeps nothing. open() does not check that the device
 * is listed: it reads the current configuration and logs a warning for each correction file that
 * does not exist, unless the parameter file switches these warnings off.
 */
#include "olvix/simulatedtransport.h"

#include "lumatra_swir/formats/inidocument.h"
#include "lumatra_swir/formats/inierror.h"
#include "lumatra_swir/formats/serialnumber.h"
#include "olvix/configuration.h"
#include "olvix/error.h"
#include "olvix/sdklogger.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace olvix {

namespace {

namespace formats = lumatra_swir::formats;

bool warningsSuppressed(const QString &parameterFile)
{
    try {
        const formats::IniDocument document = formats::IniDocument::read(parameterFile);
        if (!document.hasSection(QStringLiteral("CONFIG")))
            return false;
        // The value is compared as text, so "true" or "01" suppresses nothing.
        return document.value(QStringLiteral("CONFIG"),
                              QStringLiteral("SuppressWarnOnMissingCorrection")) ==
               QStringLiteral("1");
    } catch (const formats::IniError &) {
        // An unusable parameter file is the same as one that suppresses nothing.
        return false;
    }
}

} // namespace

QList<quint64> SimulatedTransport::devices()
{
    return parseCameraList(qEnvironmentVariable("OLVIX_SIM_CAMERAS"));
}

QList<quint64> SimulatedTransport::parseCameraList(const QString &list)
{
    QList<quint64> serials;
    if (list.trimmed().isEmpty())
        return serials;
    const QStringList entries = list.split(QLatin1Char(','));
    for (const QString &entry : entries) {
        const std::optional<quint64> serial = formats::parseSerial(entry.trimmed());
        if (!serial)
            throw Error(QStringLiteral("OLVIX_SIM_CAMERAS: bad entry '%1': not a serial number")
                            .arg(entry));
        // Duplicates are found by parsed number, not by text: "7, 7" is refused although the
        // second entry carries a blank.
        if (serials.contains(*serial))
            throw Error(
                QStringLiteral("OLVIX_SIM_CAMERAS: bad entry '%1': listed twice").arg(entry));
        serials.append(*serial);
    }
    return serials;
}

void SimulatedTransport::open(quint64 device)
{
    const Configuration files = configuration();
    if (warningsSuppressed(files.parameterFile))
        return;
    // Device 21040017 is expected to have 21040017_b12 and 21040017_w12 in the correction folder.
    // A missing one is logged, and the open still succeeds.
    for (const char *ending : {"_b12", "_w12"}) {
        const QString path = QDir::toNativeSeparators(
            QDir(files.correctionFolder).filePath(QString::number(device) + QLatin1String(ending)));
        if (QFileInfo::exists(path))
            continue;
        log(LogLevel::Warning,
            QStringLiteral("camera %1: correction file missing: %2").arg(device).arg(path));
    }
}

} // namespace olvix
