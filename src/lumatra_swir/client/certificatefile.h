#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace lumatra_swir::client {

// The certificates in the PEM file `path` (the file-server client's
// `cert_file`). Throws MisuseError naming the file when it cannot be read or
// holds no PEM certificate.
QList<QSslCertificate> readCertificateFile(const QString &path);

} // namespace lumatra_swir::client
