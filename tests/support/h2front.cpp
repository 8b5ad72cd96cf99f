#include "support/h2front.h"

#include "support/testserver.h"

#include <QStandardPaths>
#include <QStringList>

#include <stdexcept>

namespace lumatra_swir::testsupport {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

QString Http2Front::nghttpxPath()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("nghttpx"));
    if (!onPath.isEmpty())
        return onPath;
    // A test runner's PATH often lacks the sbin folders.
    return QStandardPaths::findExecutable(
        QStringLiteral("nghttpx"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"), QStringLiteral("/sbin")});
}

Http2Front::Http2Front(quint16 backendPort)
{
    const QString nghttpx = nghttpxPath();
    if (nghttpx.isEmpty())
        fail(QStringLiteral("HTTP/2 front: nghttpx not found (package nghttp2-proxy)"));
    // -S as for the test server: the front needs only the standard library.
    const QStringList arguments{QStringLiteral("-S"),
                                QStringLiteral(LUMATRA_TEST_H2FRONT),
                                QStringLiteral("--backend-port"),
                                QString::number(backendPort),
                                QStringLiteral("--cert"),
                                serverCertificatePath(),
                                QStringLiteral("--key"),
                                serverKeyPath(),
                                QStringLiteral("--cacert"),
                                caCertificatePath(),
                                QStringLiteral("--nghttpx"),
                                nghttpx};
    m_process.start(QStringLiteral(LUMATRA_TEST_PYTHON), arguments);
    // nghttpx takes a moment to start its worker, and a port taken meanwhile
    // costs another attempt.
    const QByteArray line = m_process.readLine(30000).trimmed();
    bool ok = false;
    m_port = line.startsWith("PORT ") ? line.mid(5).toUShort(&ok) : 0;
    if (!ok || m_port == 0)
        fail(QStringLiteral("HTTP/2 front said: ") + QString::fromUtf8(line));
}

Http2Front::~Http2Front() = default;

QString Http2Front::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

} // namespace lumatra_swir::testsupport
