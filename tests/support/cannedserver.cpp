/*
 * Gathers what each connection sends in a buffer of its own, and lets serve() cut complete
 * requests off the front and pair them with `answers` in order of arrival. The answer queue is
 * shared by the connections, so with several open the order in which requests complete decides who
 * gets which answer. Fill `answers` before the client sends, since an empty queue yields the
 * closing 500.
 */
#include "support/cannedserver.h"

#include <QTcpSocket>

#include <utility>

namespace lumatra_swir::testsupport {

CannedServer::CannedServer()
{
    // Without a port argument the system picks a free one, which url() reads back.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++connections;
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

QString CannedServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void CannedServer::serve(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qint64 length = 0;
        for (const QByteArray &line : buffer.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // Kept per socket because a body may arrive over several calls, and the early answer must
        // go out once.
        bool &answeredEarly = m_answeredEarly[socket];
        if (!answeredEarly && !answers.isEmpty() && answers.first().early) {
            answeredEarly = true;
            socket->write(answers.takeFirst().bytes);
        }
        // `end` excludes the blank line's 4 bytes: a 60-byte head with a 5-byte body needs 69.
        if (buffer.size() < end + 4 + length)
            return;
        requests.append(buffer.left(end + 4 + length));
        buffer.remove(0, end + 4 + length);
        if (std::exchange(answeredEarly, false))
            continue;
        const Answer answer =
            answers.isEmpty() ? Answer{"HTTP/1.1 500 Empty\r\n\r\n", true} : answers.takeFirst();
        if (answer.silent)
            continue;
        socket->write(answer.bytes);
        if (answer.close)
            socket->disconnectFromHost();
    }
}

QByteArray withLength(const QByteArray &status, const QByteArray &body, const QByteArray &extra)
{
    return status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

} // namespace lumatra_swir::testsupport
