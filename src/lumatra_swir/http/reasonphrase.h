#pragma once

#include <QString>

namespace lumatra_swir::http {

// The standard reason phrase of a status code, or an empty text. It stands in
// where an answer has none (HTTP/2 has none at all).
QString standardReasonPhrase(int statusCode);

} // namespace lumatra_swir::http
