/*
 * Normalizes a server address into its API base: "host", "host//" and "host/api/" all give
 * "host/api".
 */
#include "lumatra_swir/client/getapiurl.h"

namespace lumatra_swir::client {

QString get_api_url(const QString &url)
{
    QString base = url;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!base.endsWith(QLatin1String("/api"), Qt::CaseSensitive))
        base += QLatin1String("/api");
    return base;
}

} // namespace lumatra_swir::client
