#include "lumatra_swir/serials/serverconfig.h"

#include <QRegularExpression>
#include <QUrl>
#include <QtGlobal>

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

bool isValidBaseUrl(const QString &text)
{
    // Scheme and host (a DNS name, an IPv4 address or a bracketed IPv6
    // address), an optional port, nothing else: the Remote appends its paths
    // to this text as it is.
    static const QRegularExpression form(QStringLiteral(
        R"(^https://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)(?::([0-9]{1,5}))?$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    if (match.hasCaptured(2)) {
        const int port = match.captured(2).toInt();
        if (port < 1 || port > 65535)
            return false;
    }
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

bool isValidShareCode(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_]{8}$"));
    return form.match(text).hasMatch();
}

} // namespace

ServerConfig serverConfig()
{
    QString urlSource;
    QString codeSource;
    ServerConfig config{configured("LUMATRA_SERVER_URL", LUMATRA_SERVER_URL_DEFAULT, urlSource),
                        configured("LUMATRA_SHARE_CODE", LUMATRA_SHARE_CODE_DEFAULT, codeSource)};
    if (!isValidBaseUrl(config.baseUrl))
        throw std::invalid_argument(
            QStringLiteral("Invalid correction-data server address \"%1\" (%2): expected "
                           "https://host or https://host:port, without a path and without a "
                           "trailing \"/\"")
                .arg(config.baseUrl, urlSource)
                .toStdString());
    if (!isValidShareCode(config.shareCode))
        throw std::invalid_argument(
            QStringLiteral("Invalid share code \"%1\" (%2): expected 8 characters, each an "
                           "ASCII letter, a digit or \"_\"")
                .arg(config.shareCode, codeSource)
                .toStdString());
    return config;
}

} // namespace lumatra_swir::serials
