#include "lumatra_swir/core/truststore.h"

#include "lumatra_swir/core/http/trust.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtGlobal>

namespace lumatra_swir::core {

namespace {

QByteArray pem(const QList<QSslCertificate> &certificates)
{
    QByteArray text;
    for (const QSslCertificate &certificate : certificates)
        text += certificate.toPem();
    return text;
}

} // namespace

void installTrustStore()
{
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (file.isEmpty())
        return;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem);
    if (extra.isEmpty())
        return;
    // Setting a CA list replaces on-demand loading of the system store, so the
    // system certificates are listed explicitly.
    QList<QSslCertificate> trusted = QSslConfiguration::systemCaCertificates();
    trusted += extra;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(configuration);
#ifdef Q_OS_WIN
    // Schannel verifies against the given authorities instead of the system
    // store, never beside it: the system's roots go with them.
    http::setExtraAuthorities(pem(trusted));
#else
    // OpenSSL reads the system bundle and adds these.
    http::setExtraAuthorities(pem(extra));
#endif
}

} // namespace lumatra_swir::core
