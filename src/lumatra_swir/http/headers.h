#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace lumatra_swir::http {

// An ordered header map: names and values exactly as sent.
using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Why one of `headers` must not be sent, or none. A name or value that holds
// a line break or a NUL character would end the header early and let the rest
// pass for more headers or another request. The text names the header but
// never shows its value (a value may be a secret, such as a token).
std::optional<QString> unsendableHeader(const Headers &headers);

} // namespace lumatra_swir::http
