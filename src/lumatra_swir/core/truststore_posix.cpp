#include "lumatra_swir/core/truststore.h"

#include "lumatra_swir/http/trust.h"

#include <QFile>
#include <QtGlobal>

namespace lumatra_swir::core {

void installTrustStore()
{
    const QString name = qEnvironmentVariable("SSL_CERT_FILE");
    if (name.isEmpty())
        return;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // OpenSSL reads the system bundle itself and adds these. No Qt Network
    // here: loading it (and Kerberos behind it) would add a tenth to the
    // window's start-up for a file read.
    http::setExtraAuthorities(http::certificateBlocks(file.readAll()));
}

} // namespace lumatra_swir::core
