/*
 * Connects the program logger to its log file, or to a sink that discards everything, and sets its
 * level. The data directory gives the path, the path decides the handler, and the handler gets its
 * formatter before it joins the logger.
 */
#include "lumatra_swir/core/logsetup.h"

#include "lumatra_swir/core/customformatterfile.h"
#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/logfilesink.h"
#include "lumatra_swir/core/logger.h"

#include <QFileInfo>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>

namespace lumatra_swir::core {

bool verboseRequested(const QStringList &args)
{
    return args.size() > 1 &&
           (args.at(1) == QLatin1String("-v") || args.at(1) == QLatin1String("v"));
}

QString loggerPath(const QString &dataDirectory)
{
    const QChar sep = pathSeparator();
    return dataDirectory + sep + QLatin1String("olvix") + sep + QLatin1String("swir-calib.log");
}

std::shared_ptr<spdlog::sinks::sink> makeLogHandler(const QString &path, LogStart start)
{
    // A missing file is not created here; it ends at the discarding sink below, as does one whose
    // opening throws.
    if (QFileInfo::exists(path)) {
        try {
            return std::make_shared<LogFileSink>(path, start);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "lumatra: logging disabled: %s\n", error.what());
        }
    }
    return std::make_shared<spdlog::sinks::null_sink_mt>();
}

void setUpLogging(const QStringList &args, LogStart start)
{
    const auto logger = programLogger();
    logger->set_level(spdlog::level::info);

    const DataDirectory data = dataDirectory();
    if (data.isFallback)
        LUMATRA_WARNING(QStringLiteral("no program path"));

    auto handler = makeLogHandler(loggerPath(data.path), start);
    handler->set_formatter(std::make_unique<CustomFormatterFile>());
    // This adds to the sinks already there, so a second call would write each record through two
    // handlers.
    logger->sinks().push_back(std::move(handler));

    if (verboseRequested(args))
        logger->set_level(spdlog::level::debug);
}

} // namespace lumatra_swir::core
