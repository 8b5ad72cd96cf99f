#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace lumatra_swir::http {

// The proxy that a request to `address` goes through, or none: the one that
// the environment names (https_proxy or HTTPS_PROXY for https, http_proxy for
// http, else all_proxy or ALL_PROXY), unless no_proxy (or NO_PROXY) matches
// the host; without one in the environment, the system's setting (Windows).
// As given there, e.g. "http://proxy.example:3128".
std::optional<QString> proxyFor(const QUrl &address);

// The proxy as a message may name it: scheme, host and port only, never the
// user name or password it may carry, in every form libcurl accepts
// ("user:pw@host", "http://user:pw@host:3128/", a password holding "@").
QString proxyShown(const QString &proxy);

// Whether the proxy address carries user information ("user:pw@"), in any of
// the forms proxyShown() knows.
bool proxyCarriesUser(const QString &proxy);

// Whether a no_proxy list ("*", or host names, domains and IP addresses or
// subnets, separated by commas or blanks) covers `host`.
bool noProxyCovers(const QString &list, const QString &host);

// The system's proxy for `address` where the platform has such a setting.
std::optional<QString> systemProxyFor(const QUrl &address);

} // namespace lumatra_swir::http
