/*
 * Creates the program's spdlog logger on first use and passes messages to it, turning exceptions
 * into a line on standard error.
 */
#include "lumatra_swir/core/logger.h"

#include <spdlog/spdlog.h>

#include <cstdio>

namespace lumatra_swir::core {

std::shared_ptr<spdlog::logger> programLogger()
{
    static const std::shared_ptr<spdlog::logger> logger = [] {
        // A logger already registered under this name is used as it stands, level included;
        // registering the name twice would throw.
        if (auto existing = spdlog::get(programLoggerName))
            return existing;
        auto created = std::make_shared<spdlog::logger>(programLoggerName);
        created->set_level(spdlog::level::info);
        spdlog::register_logger(created);
        return created;
    }();
    return logger;
}

void log(spdlog::level::level_enum level, const spdlog::source_loc &where,
         const QString &message) noexcept
{
    try {
        const auto &logger = programLogger();
        // Checked first, so that a message below the level costs no conversion to UTF-8.
        if (!logger->should_log(level))
            return;
        const QByteArray utf8 = message.toUtf8();
        logger->log(where, level, spdlog::string_view_t(utf8.constData(), utf8.size()));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "lumatra: log record dropped: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "lumatra: log record dropped\n");
    }
}

} // namespace lumatra_swir::core
