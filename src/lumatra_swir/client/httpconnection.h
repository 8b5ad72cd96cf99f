#pragma once

#include "lumatra_swir/client/httpexchange.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

namespace lumatra_swir::client {

// One answer of an HttpConnection.
struct HttpResponse
{
    int statusCode = 0;
    QByteArray reasonPhrase;
    Headers headers;
    QByteArray body; // at most bodyLimit bytes are kept

    // The first header of that name (letter case ignored), or an empty value.
    QByteArray header(const QByteArray &name) const;
    QString bodyText() const;
};

// An HTTP/1.1 connection of its own for the upload's requests, run on the
// caller's event loop: a 10 MiB chunk goes to the socket in large pieces
// without passing between threads, so an upload keeps pace with the network.
// Requests go one after another; the connection is kept open between them and
// opened again when the server has closed it. Redirects are not followed.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 bodyLimit = 1024 * 1024;

    HttpConnection(const QUrl &server, const QSslConfiguration &tls);
    ~HttpConnection() override;

    // Sends the request (the headers exactly as given, after "Host") and
    // resolves with the answer. Throws NetworkError when the exchange fails
    // below HTTP.
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl address, Headers headers,
                                   QByteArray body);

signals:
    // Emitted once per request, when it has an answer or has failed.
    void requestDone();

private:
    void start();
    void connected();
    void writeMore();
    void readAnswer();
    void socketFailed();
    void finish(const QString &failure);
    bool parseHead();
    bool parseBody();

    QUrl _server;
    QSslConfiguration _tls;
    std::unique_ptr<QSslSocket> _socket;
    bool _reusable = false;

    // The request in progress.
    QByteArray _method;
    QByteArray _head;
    QByteArray _body;
    qint64 _bodyWritten = 0;
    QUrl _address;
    bool _done = true;
    QString _failure;

    // Its answer.
    QByteArray _received;
    bool _headParsed = false;
    HttpResponse _response;
    qint64 _contentLength = -1;
    bool _chunked = false;
    bool _untilClose = false;
    qint64 _bodyBytes = 0;
};

} // namespace lumatra_swir::client
