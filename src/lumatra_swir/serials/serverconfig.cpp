#include "lumatra_swir/serials/serverconfig.h"

#include "lumatra_swir/serials/errors.h"

#include <QUrl>
#include <QtGlobal>

#include <algorithm>
#include <stdexcept>

namespace lumatra_swir::serials {

namespace {

// A value counts as given when it is set and not empty, so that a deployment
// script can leave a variable blank to keep the built-in default.
QString configured(const char *variable, const char *builtIn, QString &source)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty()) {
        source = QStringLiteral("environment variable ") + QLatin1String(variable);
        return value;
    }
    source = QStringLiteral("build setting ") + QLatin1String(variable);
    return QString::fromUtf8(builtIn);
}

bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isDnsNameOrIpv4(QStringView host)
{
    if (host.isEmpty() || !isAsciiLetterOrDigit(host.front()) || !isAsciiLetterOrDigit(host.back()))
        return false;
    return std::all_of(host.begin(), host.end(),
                       [](QChar c) { return isAsciiLetterOrDigit(c) || c == u'.' || c == u'-'; });
}

bool isBracketedIpv6(QStringView host)
{
    if (host.size() < 3 || host.front() != u'[' || host.back() != u']')
        return false;
    const QStringView inside = host.sliced(1, host.size() - 2);
    return std::all_of(inside.begin(), inside.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') ||
               c == u':' || c == u'.';
    });
}

// Checked by hand rather than with QRegularExpression: worker threads build
// Remotes, and a thread that ran a Qt regular expression makes a mingw build
// hang at process exit (docs/windows.md).
bool isValidBaseUrl(const QString &text)
{
    // Scheme and host (a DNS name, an IPv4 address or a bracketed IPv6
    // address), an optional port, nothing else: the Remote appends its paths
    // to this text as it is.
    const QLatin1String scheme("https://");
    if (!text.startsWith(scheme))
        return false;
    const QStringView rest = QStringView(text).sliced(scheme.size());
    const qsizetype hostEnd = rest.startsWith(u'[') ? rest.indexOf(u']') + 1 : rest.indexOf(u':');
    const QStringView host = hostEnd <= 0 ? rest : rest.first(hostEnd);
    if (!isBracketedIpv6(host) && !isDnsNameOrIpv4(host))
        return false;
    const QStringView afterHost = rest.sliced(host.size());
    if (!afterHost.isEmpty()) {
        const QStringView port = afterHost.sliced(1);
        if (afterHost.front() != u':' || port.isEmpty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return false;
        const int number = port.toInt();
        if (number < 1 || number > 65535)
            return false;
    }
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

// The file server makes share codes from the URL-safe base64 alphabet, so
// "-" is as much a part of them as "_" (about one code in eight holds one).
bool isValidShareCode(const QString &text)
{
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return isAsciiLetterOrDigit(c) || c == u'_' || c == u'-';
           });
}

} // namespace

ServerConfig serverConfig()
{
    QString urlSource;
    QString codeSource;
    ServerConfig config{configured("LUMATRA_SERVER_URL", LUMATRA_SERVER_URL_DEFAULT, urlSource),
                        configured("LUMATRA_SHARE_CODE", LUMATRA_SHARE_CODE_DEFAULT, codeSource)};
    if (!isValidBaseUrl(config.baseUrl))
        throw ConfigurationError(
            QStringLiteral("Invalid correction-data server address \"%1\" (%2): expected "
                           "https://host or https://host:port, without a path and without a "
                           "trailing \"/\"")
                .arg(config.baseUrl, urlSource)
                .toStdString());
    if (!isValidShareCode(config.shareCode))
        throw ConfigurationError(
            QStringLiteral("Invalid share code \"%1\" (%2): expected 8 characters, each an "
                           "ASCII letter, a digit, \"_\" or \"-\"")
                .arg(config.shareCode, codeSource)
                .toStdString());
    return config;
}

} // namespace lumatra_swir::serials
