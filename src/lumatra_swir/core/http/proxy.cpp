/*
 * Chooses the proxy for an address from environment variables, then from the system's settings. A
 * match in the no-proxy list ends the search at once; otherwise the variable for the scheme comes
 * before the one for all schemes.
 */
#include "lumatra_swir/core/http/proxy.h"

#include <QHostAddress>
#include <QStringList>
#include <QtGlobal>

#include <initializer_list>

namespace lumatra_swir::core::http {

namespace {

QString firstSet(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        // A variable holding only blanks counts as unset, so the next name gets its turn.
        const QString value = qEnvironmentVariable(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

bool entryCovers(QString entry, const QString &host)
{
    const std::pair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
    const QHostAddress hostAddress(host);
    if (!hostAddress.isNull())
        return subnet.first.isNull() ? QHostAddress(entry) == hostAddress
                                     : hostAddress.isInSubnet(subnet);
    while (entry.startsWith(QLatin1Char('.')))
        entry.remove(0, 1);
    if (entry.isEmpty())
        return false;
    // The added dot keeps the match on whole labels: "example.com" covers "api.example.com" but
    // not "myexample.com".
    return host.compare(entry, Qt::CaseInsensitive) == 0 ||
           host.endsWith(QLatin1Char('.') + entry, Qt::CaseInsensitive);
}

} // namespace

bool noProxyCovers(const QString &list, const QString &host)
{
    QString entries = list;
    // Commas and spaces both separate entries; "a, b" gives two, as empty parts are skipped.
    entries.replace(QLatin1Char(','), QLatin1Char(' '));
    for (const QString &entry : entries.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (entry == QLatin1String("*") || entryCovers(entry, host))
            return true;
    }
    return false;
}

std::optional<QString> proxyFor(const QUrl &address)
{
    if (noProxyCovers(firstSet({"no_proxy", "NO_PROXY"}), address.host()))
        return std::nullopt;
    // Not HTTP_PROXY in capitals: a web server's CGI programs get a client's
    // "Proxy:" header under that name.
    QString proxy = address.scheme() == QLatin1String("https")
                        ? firstSet({"https_proxy", "HTTPS_PROXY"})
                        : firstSet({"http_proxy"});
    if (proxy.isEmpty())
        proxy = firstSet({"all_proxy", "ALL_PROXY"});
    if (!proxy.isEmpty())
        return proxy;
    return systemProxyFor(address);
}

} // namespace lumatra_swir::core::http
