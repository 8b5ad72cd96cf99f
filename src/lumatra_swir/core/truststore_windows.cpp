#include "lumatra_swir/core/truststore.h"

#include "lumatra_swir/http/trust.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtGlobal>

namespace lumatra_swir::core {

void installTrustStore()
{
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (file.isEmpty())
        return;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem);
    if (extra.isEmpty())
        return;
    // Schannel verifies against the given authorities instead of the system
    // store, never beside it: the system's roots go with them.
    QByteArray pem;
    for (const QSslCertificate &certificate : QSslConfiguration::systemCaCertificates() + extra)
        pem += certificate.toPem();
    http::setExtraAuthorities(pem);
}

} // namespace lumatra_swir::core
