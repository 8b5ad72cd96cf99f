/*
 * Reads the whole file at once and treats an empty parse result as an error, so a returned list
 * holds at least one certificate.
 */
#include "lumatra_swir/client/certificatefile.h"

#include "lumatra_swir/client/errors.h"

#include <QFile>

namespace lumatra_swir::client {

QList<QSslCertificate> readCertificateFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MisuseError(QStringLiteral("Cannot read the certificate file %1: %2")
                              .arg(path, file.errorString()));
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // An empty file and one in binary DER form both end here.
    if (certificates.isEmpty())
        throw MisuseError(
            QStringLiteral("The certificate file %1 holds no PEM certificate").arg(path));
    return certificates;
}

} // namespace lumatra_swir::client
