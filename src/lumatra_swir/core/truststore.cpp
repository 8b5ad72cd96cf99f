#include "lumatra_swir/core/truststore.h"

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
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Setting a CA list replaces on-demand loading of the system store, so the
    // system certificates are listed explicitly.
    QList<QSslCertificate> trusted = QSslConfiguration::systemCaCertificates();
    trusted += extra;
    configuration.setCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace lumatra_swir::core
