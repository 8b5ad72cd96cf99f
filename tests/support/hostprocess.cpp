/*
 * Runs a helper program either as a direct QProcess child or through a broker reached over a
 * loopback socket, and hides the difference from the code that reads its output. start() chooses
 * the route, and from then on whether m_broker is set tells the other methods, the destructor
 * included, which channel to use. Output gathers in m_pending until readLine() can cut a whole
 * line from it.
 */
#include "support/hostprocess.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace lumatra_swir::testsupport {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

HostProcess::~HostProcess()
{
    if (m_broker) {
        // The broker stops the program when its connection closes.
        m_broker->abort();
        return;
    }
    // Closing stdin lets a well-behaved program end on its own; kill() makes
    // sure of it.
    m_process.closeWriteChannel();
    m_process.kill();
    m_process.waitForFinished(5000);
}

void HostProcess::start(const QString &program, const QStringList &arguments)
{
    const QByteArray brokerPort = qgetenv("LUMATRA_TEST_HOST_BROKER");
    if (brokerPort.isEmpty()) {
        // Program faults show up in the suite's own output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10000))
            fail(QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString()));
        return;
    }

    m_broker = std::make_unique<QTcpSocket>();
    m_broker->connectToHost(QHostAddress::LocalHost, brokerPort.toUShort());
    if (!m_broker->waitForConnected(10000))
        fail(QStringLiteral("host broker on port %1 unreachable: %2")
                 .arg(QString::fromLatin1(brokerPort), m_broker->errorString()));
    // Compact JSON holds no raw line break, even inside strings, so the newline written after it
    // marks the end of the request.
    const QJsonObject request{{QStringLiteral("program"), program},
                              {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)}};
    m_broker->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!m_broker->waitForBytesWritten(10000))
        fail(QStringLiteral("host broker took no request: ") + m_broker->errorString());
}

bool HostProcess::running() const
{
    if (m_broker)
        return m_broker->state() == QAbstractSocket::ConnectedState;
    return m_process.state() == QProcess::Running;
}

bool HostProcess::waitForReadyRead(int timeoutMs)
{
    return m_broker ? m_broker->waitForReadyRead(timeoutMs) : m_process.waitForReadyRead(timeoutMs);
}

QByteArray HostProcess::readAvailable()
{
    return m_broker ? m_broker->readAll() : m_process.readAllStandardOutput();
}

QByteArray HostProcess::readLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_pending.contains('\n')) {
        // Sampled before the read, so that output left by a program that has just ended is still
        // collected once before giving up. The short waits let the loop notice an end or the
        // deadline: with 250 ms and a silent program it fails after about three of them.
        const bool ended = !running();
        waitForReadyRead(ended ? 0 : 100);
        m_pending += readAvailable();
        if (m_pending.contains('\n'))
            break;
        if (ended || deadline.hasExpired())
            fail(QStringLiteral("no line from the program; output: ") +
                 QString::fromUtf8(m_pending));
    }
    const qsizetype end = m_pending.indexOf('\n');
    const QByteArray line = m_pending.left(end);
    // Bytes after the newline stay for the next call: "a\r\nb" returns "a" and keeps "b".
    m_pending.remove(0, end + 1);
    return line.endsWith('\r') ? line.chopped(1) : line;
}

} // namespace lumatra_swir::testsupport
