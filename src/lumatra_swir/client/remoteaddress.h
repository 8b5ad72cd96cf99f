#pragma once

#include <QString>
#include <QUrl>

namespace lumatra_swir::client {

// The address of `remotePath` below `endpoint`: the endpoint, "/" and the
// path with every component percent-encoded, so that blanks, "?", "#", "%"
// and non-ASCII letters stay part of the name. A "." or ".." component would
// let the path leave the endpoint (the server resolves dot segments), so it
// throws InvalidArgumentError.
QUrl remoteAddress(const QString &endpoint, const QString &remotePath);

} // namespace lumatra_swir::client
