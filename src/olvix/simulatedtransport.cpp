#include "olvix/simulatedtransport.h"

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/inidocument.h"
#include "lumatra_swir/core/inierror.h"
#include "lumatra_swir/core/serialnumber.h"
#include "olvix/error.h"
#include "olvix/sdklogger.h"

#include <QFileInfo>
#include <QStringList>

#include <spdlog/spdlog.h>

namespace olvix {

namespace {

namespace core = lumatra_swir::core;

bool warningsSuppressed(const QString &parameterFile)
{
    try {
        const core::IniDocument document = core::IniDocument::read(parameterFile);
        if (!document.hasSection(QStringLiteral("CONFIG")))
            return false;
        return document.value(QStringLiteral("CONFIG"),
                              QStringLiteral("SuppressWarnOnMissingCorrection")) ==
               QStringLiteral("1");
    } catch (const core::IniError &) {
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
        const std::optional<quint64> serial = core::parseSerial(entry.trimmed());
        if (!serial)
            throw Error(QStringLiteral("OLVIX_SIM_CAMERAS: bad entry '%1': not a serial number")
                            .arg(entry));
        if (serials.contains(*serial))
            throw Error(
                QStringLiteral("OLVIX_SIM_CAMERAS: bad entry '%1': listed twice").arg(entry));
        serials.append(*serial);
    }
    return serials;
}

void SimulatedTransport::open(quint64 device)
{
    const core::DataDirectory data = core::dataDirectory();
    const QString parameterFile = core::joinPath(
        data.path, {QStringLiteral("olvix"), QStringLiteral("dk7_genicam_param.ini")});
    if (warningsSuppressed(parameterFile))
        return;
    const QString folder = core::correctionDataDirectory(data.path);
    for (const char *ending : {"_b12", "_w12"}) {
        const QString path =
            core::joinPath(folder, {QString::number(device) + QLatin1String(ending)});
        if (QFileInfo::exists(path))
            continue;
        const QByteArray message =
            QStringLiteral("camera %1: correction file missing: %2").arg(device).arg(path).toUtf8();
        logger()->log(spdlog::level::warn,
                      spdlog::string_view_t(message.constData(), message.size()));
    }
}

} // namespace olvix
