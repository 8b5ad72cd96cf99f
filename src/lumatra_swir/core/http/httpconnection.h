#pragma once

#include "lumatra_swir/core/http/bodysource.h"
#include "lumatra_swir/core/http/headers.h"
#include "lumatra_swir/core/http/httperror.h"
#include "lumatra_swir/core/http/httpresponse.h"
#include "lumatra_swir/core/http/timelimits.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

namespace lumatra_swir::core::http {

// What to do with an answer while it arrives. Either may throw: the exchange
// then stops and send() throws that exception.
struct ResponseHandler
{
    // The status line and headers, before any of the body.
    std::function<void(const HttpResponse &head)> head;
    // The body, in pieces of at most 1024 bytes, as they are read.
    std::function<void(const char *data, qint64 size)> data;
};

// An HTTP/1.1 connection for bulk transfers (upload chunks, download bodies),
// run on the caller's event loop: bodies move between the socket and the file
// in small pieces without passing between threads, so
// transfers keep pace with the network. (Qt Network hands every 16 KiB of a
// body between its own thread and the caller's, which on a busy machine
// costs as much time as the transfer itself.) Requests go one after another
// on one server (scheme, host, port); the connection is kept open between
// them and opened again when the server has closed it. Redirects are not
// followed here: the answer says where they lead (HttpResponse::redirectTarget).
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 bodyLimit = 1024 * 1024;
    static constexpr qint64 readPiece = 1024;
    static constexpr qint64 writePiece = 16 * 1024;

    HttpConnection(const QUrl &server, const QSslConfiguration &tls);
    ~HttpConnection() override;

    // Whether `address` is on this connection's server.
    bool serves(const QUrl &address) const;

    // Sends the request (the headers exactly as given, after "Host") and
    // resolves with the answer. Throws HttpError when the exchange fails below
    // HTTP (its kind says how; for a header that would break the request's
    // framing nothing is sent), or what a handler threw. The TLS rule is the
    // one given at construction: verify against `tls`.
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl address, Headers headers,
                                   QByteArray body, ResponseHandler handler = {},
                                   TimeLimits limits = {});
    // The same with a body that is read piece by piece as the socket takes it
    // (at most writePiece bytes at a time), and let go of when the request
    // ends. A body that ends before its size fails the request (ShortBody);
    // what its read throws, send() throws.
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl address, Headers headers,
                                   std::unique_ptr<BodySource> body, ResponseHandler handler = {},
                                   TimeLimits limits = {});

    // Ends the request in progress at once, however far it got: send() then
    // throws HttpError of kind Connection ("The request was stopped"), and
    // the connection is closed. For the caller's own reasons to give up (the
    // user closing the window), from the event loop, not from inside a
    // handler. Without a request in progress it does nothing.
    void stop();

signals:
    // Emitted once per request, when it has an answer or has failed.
    void requestDone();

private:
    enum class Outcome
    {
        Answered,
        Failed,
        Thrown // by a handler or the body
    };
    enum class ChunkState
    {
        SizeLine,
        Data,
        DataEnd,
        Trailer
    };

    void start();
    void connected();
    void writeMore();
    void readAnswer();
    void socketFailed();
    void timedOut();
    void finish(Outcome outcome);
    void breakOff();
    void fail(HttpError::Kind kind, const QString &reason);
    bool parseHead();
    bool takeBody(const char *data, qint64 size);
    bool deliver(const char *data, qint64 size);

    QUrl _server;
    QSslConfiguration _tls;
    std::unique_ptr<QSslSocket> _socket;
    bool _reusable = false;
    QTimer _wholeTimer;
    QTimer _connectionTimer;

    // The request in progress.
    QByteArray _method;
    QByteArray _head;
    std::unique_ptr<BodySource> _body;
    qint64 _bodyLength = 0;
    qint64 _bodyWritten = 0;
    QByteArray _piece; // what is read of the body, on its way to the socket
    ResponseHandler _handler;
    TimeLimits _limits;
    bool _done = true;
    Outcome _outcome = Outcome::Answered;
    HttpError::Kind _failureKind = HttpError::Kind::Connection;
    QString _failure;
    std::exception_ptr _thrown;

    // Its answer.
    QByteArray _received;
    bool _headParsed = false;
    HttpResponse _response;
    qint64 _contentLength = -1; // chunked: what is left of the current chunk
    bool _chunked = false;
    ChunkState _chunkState = ChunkState::SizeLine;
    bool _untilClose = false;
    qint64 _bodyBytes = 0;
};

} // namespace lumatra_swir::core::http
