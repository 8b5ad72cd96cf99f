#include "lumatra_swir/serials/connectedserials.h"

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/serials/parameterfileguard.h"
#include "olvix/camera.h"
#include "olvix/configuration.h"
#include "olvix/error.h"
#include "olvix/sdklogger.h"

#include <vector>

namespace lumatra_swir::serials {

namespace {

spdlog::level::level_enum programLevel(olvix::LogLevel level)
{
    switch (level) {
    case olvix::LogLevel::Debug:
        return spdlog::level::debug;
    case olvix::LogLevel::Info:
        return spdlog::level::info;
    case olvix::LogLevel::Warning:
        return spdlog::level::warn;
    case olvix::LogLevel::Error:
        return spdlog::level::err;
    }
    return spdlog::level::err;
}

// What discovery reports (a camera maker's producer that fails to load, a
// device left out) is for whoever reads the program's log; the SDK's own
// messages stay out of it.
void logDiscoveryInProgramLog()
{
    olvix::setDiscoveryLogHandler(
        [](olvix::LogLevel level, const QString &message, const char *file, int line) {
            core::log(programLevel(level), spdlog::source_loc{file, line, ""}, message);
        });
}

} // namespace

QList<quint64> connectedSerials()
{
    logDiscoveryInProgramLog();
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
