#pragma once

#include <QString>

namespace lumatra_swir::serials {

// Where the correction data is published: built-in defaults (CMake cache
// variables LUMATRA_SERVER_URL / LUMATRA_SHARE_CODE), overridden by the
// environment variables of the same names.
struct ServerConfig
{
    QString baseUrl;   // https://host[:port], no path, no trailing "/"
    QString shareCode; // 8 characters of ASCII letters, digits, "_" and "-"
};

// Throws ConfigurationError (kind Usage) with a message naming the bad value.
ServerConfig serverConfig();

} // namespace lumatra_swir::serials
