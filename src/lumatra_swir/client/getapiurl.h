#pragma once

#include <QString>

namespace lumatra_swir::client {

// The API base address of a File Browser server: `url` without trailing "/",
// with "/api" appended unless it already ends so (letter case heeded).
QString get_api_url(const QString &url);

} // namespace lumatra_swir::client
