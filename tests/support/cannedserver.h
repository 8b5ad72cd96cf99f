#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace lumatra_swir::testsupport {

// A plain-HTTP server on a free loopback port that answers each request
// (head plus a Content-Length body) with the next of its canned answers,
// written as given, and records what it received. For the framing, failures
// and redirects that the File Browser test server cannot produce. Use it from
// the thread that created it.
class CannedServer : public QObject
{
public:
    struct Answer
    {
        QByteArray bytes;
        bool close = false;  // close the connection after the answer
        bool silent = false; // never answer
        bool early = false;  // answer as soon as the head is in, before the body
    };

    CannedServer();

    QString url() const; // http://127.0.0.1:<port>, no trailing "/"

    QList<Answer> answers;      // taken from the front; none left: a 500 that closes
    QList<QByteArray> requests; // head and body of each
    int connections = 0;

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QTcpSocket *, bool> m_answeredEarly;
};

// An answer with a Content-Length body: the status line, the length, `extra`
// header lines (each ending in CRLF), then the body.
QByteArray withLength(const QByteArray &status, const QByteArray &body,
                      const QByteArray &extra = {});

} // namespace lumatra_swir::testsupport
