#pragma once

#include <QString>
#include <QUrl>

namespace lumatra_swir::client {

// The API base address of a File Browser server: `url` without trailing "/",
// with "/api" appended unless it already ends so (letter case heeded).
QString get_api_url(const QString &url);

// The address of `remotePath` below `endpoint`: the endpoint, "/" and the
// path with every component percent-encoded, so that blanks, "?", "#", "%"
// and non-ASCII letters stay part of the name. A "." or ".." component would
// let the path leave the endpoint (the server resolves dot segments), and an
// empty component other than the last ("a//b", "/a") names another path
// (current servers redirect it to the cleaned path, older ones serve that
// path under it): each throws InvalidArgumentError. An empty last component
// (a path ending in "/", or the empty path) stays.
QUrl remoteAddress(const QString &endpoint, const QString &remotePath);

} // namespace lumatra_swir::client
