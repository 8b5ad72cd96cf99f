/*
 * Builds request addresses from text: get_api_url settles the base, and remoteAddress checks and
 * encodes a path one component at a time before joining it to an endpoint.
 */
#include "lumatra_swir/client/remoteaddress.h"

#include "lumatra_swir/client/errors.h"

#include <QStringList>

namespace lumatra_swir::client {

QString get_api_url(const QString &url)
{
    QString base = url;
    // "host//" loses both slashes and becomes "host/api"; "host/api/" just loses its slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!base.endsWith(QLatin1String("/api"), Qt::CaseSensitive))
        base += QLatin1String("/api");
    return base;
}

QUrl remoteAddress(const QString &endpoint, const QString &remotePath)
{
    QByteArray encodedPath;
    const QStringList components = remotePath.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString &component = components.at(i);
        const bool last = i == components.size() - 1;
        if (component == QLatin1String(".") || component == QLatin1String("..") ||
            (component.isEmpty() && !last))
            throw InvalidArgumentError(
                QStringLiteral("the remote path must not contain empty, \".\" or \"..\" "
                               "components: %1")
                    .arg(remotePath));
        // The separators go in here because toPercentEncoding would turn "/" into "%2F".
        if (i > 0)
            encodedPath += '/';
        encodedPath += QUrl::toPercentEncoding(component);
    }
    const QByteArray base = QUrl(endpoint).toEncoded();
    // Joined in encoded form: the "%25" made from a "%" in a name must not be decoded or encoded
    // again.
    return QUrl::fromEncoded(base + '/' + encodedPath, QUrl::StrictMode);
}

} // namespace lumatra_swir::client
