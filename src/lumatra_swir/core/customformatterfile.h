#pragma once

#include <spdlog/formatter.h>

#include <map>

namespace lumatra_swir::core {

// Renders a record as
//   [2024-05-17 09:41:07,305][    INFO] message
// and, for WARNING and above, appends " (file.cpp:123)". A level outside the
// table (spdlog's trace) yields the bare message.
class CustomFormatterFile final : public spdlog::formatter
{
public:
    struct Layout
    {
        bool withSource = false;
    };

    static constexpr Layout format_ok{false};
    static constexpr Layout format_error{true};
    static const std::map<spdlog::level::level_enum, Layout> FORMATS;

    void format(const spdlog::details::log_msg &msg, spdlog::memory_buf_t &dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

    // The part of `path` after its last "/" or "\": __FILE__ may use either.
    static std::string_view baseName(std::string_view path);
};

} // namespace lumatra_swir::core
