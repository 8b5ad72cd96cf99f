#pragma once

#include <QByteArray>
#include <QString>

namespace lumatra_swir::http {

// `body` decoded with the character set that `contentType` names, else as
// UTF-8.
QString decodeText(const QByteArray &body, const QByteArray &contentType);

} // namespace lumatra_swir::http
