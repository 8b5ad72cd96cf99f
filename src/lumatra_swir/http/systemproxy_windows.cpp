#include "lumatra_swir/http/proxy.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

namespace lumatra_swir::http {

// The Internet Options setting (WinHTTP), with its own bypass list and
// automatic configuration applied by Qt's look-up.
std::optional<QString> systemProxyFor(const QUrl &address)
{
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(address));
    for (const QNetworkProxy &proxy : proxies) {
        if (proxy.type() == QNetworkProxy::HttpProxy && !proxy.hostName().isEmpty())
            return QStringLiteral("http://%1:%2").arg(proxy.hostName()).arg(proxy.port());
        if (proxy.type() == QNetworkProxy::NoProxy)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace lumatra_swir::http
