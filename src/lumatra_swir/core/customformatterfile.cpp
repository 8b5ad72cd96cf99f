/*
 * Turns a log record into text in the buffer that spdlog hands over. The record's level picks a
 * layout from a fixed table; a level without one passes its message through, and the others get a
 * local timestamp, the padded level name and, if the layout asks for it, the source position. No
 * line ending is written, and no state is kept between calls, so a clone is simply a new object.
 */
#include "lumatra_swir/core/customformatterfile.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/fmt/fmt.h>

#include <chrono>

namespace lumatra_swir::core {

namespace {

std::string_view levelName(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARNING";
    case spdlog::level::err:
        return "ERROR";
    case spdlog::level::critical:
        return "CRITICAL";
    default:
        return {};
    }
}

void append(spdlog::memory_buf_t &dest, std::string_view text)
{
    dest.append(text.data(), text.data() + text.size());
}

} // namespace

// A level added here needs a name in levelName() as well, or its column is printed blank.
const std::map<spdlog::level::level_enum, CustomFormatterFile::Layout>
    CustomFormatterFile::FORMATS = {
        {spdlog::level::debug, format_ok},       {spdlog::level::info, format_ok},
        {spdlog::level::warn, format_error},     {spdlog::level::err, format_error},
        {spdlog::level::critical, format_error},
};

std::string_view CustomFormatterFile::baseName(std::string_view path)
{
    // The last separator of either kind decides, so "a/b\c.cpp" gives "c.cpp". The result is a
    // view into `path` and must not outlive it.
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

void CustomFormatterFile::format(const spdlog::details::log_msg &msg, spdlog::memory_buf_t &dest)
{
    const std::string_view message(msg.payload.data(), msg.payload.size());
    const auto layout = FORMATS.find(msg.level);
    if (layout == FORMATS.end()) {
        append(dest, message);
        return;
    }

    using namespace std::chrono;
    const auto sinceEpoch = msg.time.time_since_epoch();
    // Rounds down rather than towards zero, so the milliseconds stay within 0 to 999 even before
    // 1970: -0.25 s becomes -1 s and 750 ms.
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const auto millis = duration_cast<milliseconds>(sinceEpoch - wholeSeconds).count();
    const std::tm local =
        spdlog::details::os::localtime(static_cast<std::time_t>(wholeSeconds.count()));

    fmt::format_to(
        std::back_inserter(dest), "[{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d},{:03d}][{:>8}] {}",
        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
        local.tm_sec, static_cast<int>(millis), levelName(msg.level), message);
    if (layout->second.withSource) {
        // A string_view must not be built from a null pointer, so a record without a source file
        // gets an empty name.
        const std::string_view file =
            msg.source.filename ? baseName(msg.source.filename) : std::string_view{};
        fmt::format_to(std::back_inserter(dest), " ({}:{})", file, msg.source.line);
    }
}

std::unique_ptr<spdlog::formatter> CustomFormatterFile::clone() const
{
    return std::make_unique<CustomFormatterFile>();
}

} // namespace lumatra_swir::core
