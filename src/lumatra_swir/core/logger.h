#pragma once

#include <QString>

#include <spdlog/common.h>

#include <memory>

namespace spdlog {
class logger;
}

namespace lumatra_swir::core {

inline constexpr const char *programLoggerName = "lumatra";

// The program logger `lumatra`, shared by every module. Until start-up gives
// it a handler, it has none and every record is dropped.
std::shared_ptr<spdlog::logger> programLogger();

// Logs a finished message text. Never throws: a failing record is dropped
// with a diagnostic on standard error.
void log(spdlog::level::level_enum level, const spdlog::source_loc &where,
         const QString &message) noexcept;

} // namespace lumatra_swir::core

// WARNING and ERROR lines name the caller's file and line, so every call goes
// through a macro that captures them.
#define LUMATRA_LOG(level, message)                                                                \
    ::lumatra_swir::core::log((level), ::spdlog::source_loc{__FILE__, __LINE__, __func__},         \
                              (message))
#define LUMATRA_DEBUG(message) LUMATRA_LOG(::spdlog::level::debug, message)
#define LUMATRA_INFO(message) LUMATRA_LOG(::spdlog::level::info, message)
#define LUMATRA_WARNING(message) LUMATRA_LOG(::spdlog::level::warn, message)
#define LUMATRA_ERROR(message) LUMATRA_LOG(::spdlog::level::err, message)
