#pragma once

#include <QString>

#include <optional>

namespace lumatra_swir::client {

// The argument check of the client's operations: an absent value throws
// InvalidArgumentError "the {name} is required"; any other value comes back
// without white space at both ends (an empty or blank one comes back empty).
QString require_string(const std::optional<QString> &value, const QString &name);

} // namespace lumatra_swir::client
