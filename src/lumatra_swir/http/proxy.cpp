/*
 * Picks the proxy for a request from environment variables or, when they name none, from the
 * system's setting. proxyFor() first asks noProxyCovers(), which tries the list's entries in turn,
 * as addresses when the host is an IP address and as domain names otherwise. proxyShown() and
 * proxyCarriesUser() both rest on split(), so they agree on where user information ends.
 * proxyFor() keeps nothing between calls and reads the environment afresh.
 */
#include "lumatra_swir/http/proxy.h"

#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace lumatra_swir::http {

namespace {

// A variable that is set but blank counts as unset, so the next name gets its turn; the value
// comes back trimmed.
QString firstSet(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const QString value = qEnvironmentVariable(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// An IP address as 16 bytes, IPv4 as its IPv4-mapped IPv6 form, so that a
// subnet's prefix length counts the same bits for both (plus 96 for IPv4).
struct IpAddress
{
    std::array<unsigned char, 16> bytes{};
    bool v4 = false;
};

std::optional<IpAddress> parseIp(QString text)
{
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2);
    const QByteArray latin = text.toLatin1();
    IpAddress address;
    unsigned char v4[4];
    if (inet_pton(AF_INET, latin.constData(), v4) == 1) {
        address.v4 = true;
        address.bytes[10] = address.bytes[11] = 0xff;
        std::memcpy(address.bytes.data() + 12, v4, 4);
        return address;
    }
    if (inet_pton(AF_INET6, latin.constData(), address.bytes.data()) == 1)
        return address;
    return std::nullopt;
}

bool samePrefix(const IpAddress &a, const IpAddress &b, int bits)
{
    const int whole = bits / 8;
    if (!std::equal(a.bytes.begin(), a.bytes.begin() + whole, b.bytes.begin()))
        return false;
    // Returning here also keeps bits = 128 from reading bytes[16], past the end.
    if (bits % 8 == 0)
        return true;
    const unsigned mask = (0xff00u >> (bits % 8)) & 0xffu;
    return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

// "10.0.0.0/8", "fd00::/8" or one address.
bool addressCovers(const QString &entry, const IpAddress &host)
{
    // Without a slash indexOf() gives -1, for which left() returns the whole entry, and all 128
    // bits must then match.
    const qsizetype slash = entry.indexOf(QLatin1Char('/'));
    const std::optional<IpAddress> network = parseIp(entry.left(slash));
    if (!network)
        return false;
    int bits = 128;
    if (slash >= 0) {
        bool ok = false;
        bits = entry.mid(slash + 1).toInt(&ok);
        if (!ok || bits < 0 || bits > (network->v4 ? 32 : 128))
            return false;
        if (network->v4)
            bits += 96;
    }
    return samePrefix(*network, host, bits);
}

bool entryCovers(QString entry, const QString &host)
{
    // An IP host is matched by address entries only, never as text.
    if (const std::optional<IpAddress> hostAddress = parseIp(host))
        return addressCovers(entry, *hostAddress);
    // ".example.org" and "example.org" mean the same: the domain itself and the names below it.
    // The dot put before the suffix keeps "badexample.org" out.
    while (entry.startsWith(QLatin1Char('.')))
        entry.remove(0, 1);
    if (entry.isEmpty())
        return false;
    return host.compare(entry, Qt::CaseInsensitive) == 0 ||
           host.endsWith(QLatin1Char('.') + entry, Qt::CaseInsensitive);
}

// A proxy address as libcurl reads it: an optional "scheme://", then the
// authority up to the first "/", "?" or "#"; user information ends at its
// last "@".
struct ProxyAddress
{
    QString scheme; // with its "://"
    std::optional<QString> userInformation;
    QString hostAndPort;
};

ProxyAddress split(const QString &proxy)
{
    ProxyAddress parts;
    QString rest = proxy.trimmed();
    if (const qsizetype separator = rest.indexOf(QLatin1String("://")); separator >= 0) {
        parts.scheme = rest.left(separator + 3);
        rest = rest.mid(separator + 3);
    }
    qsizetype end = rest.size();
    for (const QChar stop : {u'/', u'?', u'#'})
        if (const qsizetype at = rest.indexOf(stop); at >= 0)
            end = std::min(end, at);
    parts.hostAndPort = rest.left(end);
    if (const qsizetype at = parts.hostAndPort.lastIndexOf(QLatin1Char('@')); at >= 0) {
        parts.userInformation = parts.hostAndPort.left(at);
        parts.hostAndPort = parts.hostAndPort.mid(at + 1);
    }
    return parts;
}

} // namespace

QString proxyShown(const QString &proxy)
{
    const ProxyAddress parts = split(proxy);
    return parts.scheme + parts.hostAndPort;
}

bool proxyCarriesUser(const QString &proxy)
{
    // An empty user part, as in "@host", counts too.
    return split(proxy).userInformation.has_value();
}

bool noProxyCovers(const QString &list, const QString &host)
{
    QString entries = list;
    entries.replace(QLatin1Char(','), QLatin1Char(' '));
    for (const QString &entry : entries.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (entry == QLatin1String("*") || entryCovers(entry, host))
            return true;
    }
    return false;
}

std::optional<QString> proxyFor(const QUrl &address)
{
    // This comes first so that an exempt host also bypasses all_proxy and the system's setting.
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

} // namespace lumatra_swir::http
