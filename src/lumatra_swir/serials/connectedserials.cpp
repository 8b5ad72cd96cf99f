#include "lumatra_swir/serials/connectedserials.h"

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/serials/parameterfileguard.h"
#include "olvix/camera.h"
#include "olvix/configuration.h"
#include "olvix/error.h"

#include <vector>

namespace lumatra_swir::serials {

QList<quint64> connectedSerials()
{
    const core::DataDirectory data = core::dataDirectory();
    if (data.isFallback)
        LUMATRA_WARNING(QStringLiteral("no program path"));
    const QString param_ini = core::joinPath(
        data.path, {QStringLiteral("olvix"), QStringLiteral("dk7_genicam_param.ini")});
    LUMATRA_DEBUG(QLatin1String("param_ini: ") + param_ini);

    // The SDK reads its parameter file, and looks for correction data, where
    // this program keeps them.
    olvix::configure({param_ini, core::correctionDataDirectory(data.path)});
    ParameterFileGuard guard(param_ini);

    // Declared after the guard: on every way out, the cameras are closed
    // before the guard puts the parameter file back.
    std::vector<olvix::Camera> cameras;
    for (;;) {
        try {
            cameras.emplace_back(QStringLiteral("GenICam"));
        } catch (const olvix::Error &refusal) {
            // The SDK's way of saying that no further camera can be opened.
            LUMATRA_DEBUG(QLatin1String("open_cam_ex: ") + QString::fromUtf8(refusal.what()));
            break;
        }
    }
    LUMATRA_DEBUG(QLatin1String("Connected cameras: ") + QString::number(cameras.size()));

    QList<quint64> serials;
    serials.reserve(static_cast<qsizetype>(cameras.size()));
    for (olvix::Camera &camera : cameras) {
        serials.append(camera.camera_serial());
        camera.close();
    }

    guard.restore();
    return serials;
}

} // namespace lumatra_swir::serials
