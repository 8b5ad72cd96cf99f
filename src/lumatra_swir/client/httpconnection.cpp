/*
 * Runs HTTP/1.1 exchanges one at a time over a single QSslSocket, plain or encrypted. send()
 * resets the per-request state, builds the head and calls start(), which reuses the open socket or
 * connects a new one. From then on socket signals drive the work: writeMore() feeds the body,
 * while readAnswer() collects bytes for parseHead() and then parseBody(). finish() ends the
 * exchange by setting _done and emitting requestDone(), which resumes send(). As this state lives
 * in the object, a second send() must not begin before the first has ended.
 */
#include "lumatra_swir/client/httpconnection.h"

#include "lumatra_swir/client/errors.h"

#include <qcoro/qcorosignal.h>

namespace lumatra_swir::client {

namespace {

// The socket holds at most this much of a body at a time; pieces of this
// size are handed over as it drains.
constexpr qint64 socketHighWater = 1024 * 1024;
constexpr qint64 writePiece = 256 * 1024;
// Applies while the end of the head is still missing, so that a head without an end cannot make
// _received grow forever.
constexpr qsizetype headLimit = 64 * 1024;

bool equalNames(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (equalNames(key, name))
            return value;
    }
    return {};
}

QString HttpResponse::bodyText() const
{
    return HttpExchange::decodeText(body, header("Content-Type"));
}

HttpConnection::HttpConnection(const QUrl &server, const QSslConfiguration &tls)
    : _server(server), _tls(tls)
{}

HttpConnection::~HttpConnection()
{
    // abort() can emit signals; disconnecting first keeps them from calling into an object that is
    // being destroyed.
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
}

// The arguments are taken by value because the coroutine must own them across its wait.
QCoro::Task<HttpResponse> HttpConnection::send(QByteArray method, QUrl address, Headers headers,
                                               QByteArray body)
{
    _method = method;
    _address = address;
    _body = std::move(body);
    _bodyWritten = 0;
    _received.clear();
    _headParsed = false;
    _response = HttpResponse();
    _contentLength = -1;
    _chunked = false;
    _untilClose = false;
    _bodyBytes = 0;
    _failure.clear();
    _done = false;

    QByteArray target =
        address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    QByteArray host = address.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 host without its brackets, but the Host header needs them to set the
    // address apart from the port: "::1" on port 8080 becomes "[::1]:8080".
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = address.scheme() == QLatin1String("https") ? 443 : 80;
    if (address.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(address.port());

    _head = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : headers) {
        hasLength = hasLength || equalNames(name, "Content-Length");
        _head += name + ": " + value + "\r\n";
    }
    // A length given by the caller wins over this one. An empty POST or PATCH still states
    // "Content-Length: 0", so the server knows that no body follows.
    if (!hasLength && (!_body.isEmpty() || method == "POST" || method == "PATCH"))
        _head += "Content-Length: " + QByteArray::number(_body.size()) + "\r\n";
    _head += "\r\n";

    start();
    // If the exchange has already ended inside start(), the signal is gone and waiting for it
    // would never end.
    if (!_done)
        co_await qCoro(this, &HttpConnection::requestDone);
    if (!_failure.isEmpty())
        throw NetworkError(QStringLiteral("%1 (%2)").arg(
            _failure, address.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded)));
    co_return std::move(_response);
}

void HttpConnection::start()
{
    const bool encrypted = _server.scheme() == QLatin1String("https");
    // An open socket is not enough: the last answer must have allowed reuse, and for https the
    // encryption must be up.
    if (_socket && _reusable && _socket->state() == QAbstractSocket::ConnectedState &&
        (!encrypted || _socket->isEncrypted())) {
        connected();
        return;
    }
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        // Not from inside its own signal: start() runs from the event loop.
        _socket.reset();
    }
    _reusable = false;
    _socket = std::make_unique<QSslSocket>();
    _socket->setSslConfiguration(_tls);
    // For https the head may go out only after the TLS handshake, hence the encrypted signal
    // instead of connected.
    QObject::connect(_socket.get(), encrypted ? &QSslSocket::encrypted : &QSslSocket::connected,
                     this, &HttpConnection::connected);
    QObject::connect(_socket.get(), &QSslSocket::readyRead, this, &HttpConnection::readAnswer);
    // writeMore() measures both the plain and the encrypted buffer, so the draining of either one
    // must wake it.
    QObject::connect(_socket.get(), &QSslSocket::bytesWritten, this, &HttpConnection::writeMore);
    QObject::connect(_socket.get(), &QSslSocket::encryptedBytesWritten, this,
                     &HttpConnection::writeMore);
    QObject::connect(_socket.get(), &QSslSocket::errorOccurred, this,
                     &HttpConnection::socketFailed);
    QObject::connect(_socket.get(), &QSslSocket::disconnected, this, &HttpConnection::socketFailed);
    const QString host = _server.host();
    const auto port = static_cast<quint16>(_server.port(encrypted ? 443 : 80));
    if (encrypted)
        _socket->connectToHostEncrypted(host, port);
    else
        _socket->connectToHost(host, port);
}

void HttpConnection::connected()
{
    if (_done)
        return;
    _socket->write(_head);
    writeMore();
}

void HttpConnection::writeMore()
{
    if (_done || !_socket)
        return;
    // The fill level is tested before each write, so the buffers can pass the mark by part of a
    // piece. The loop then stops, and the next bytesWritten signal continues from _bodyWritten.
    while (_bodyWritten < _body.size() &&
           _socket->bytesToWrite() + _socket->encryptedBytesToWrite() < socketHighWater) {
        const qint64 piece = std::min(writePiece, _body.size() - _bodyWritten);
        const qint64 written = _socket->write(_body.constData() + _bodyWritten, piece);
        if (written <= 0)
            return;
        _bodyWritten += written;
    }
}

void HttpConnection::readAnswer()
{
    if (_done || !_socket)
        return;
    // Bytes arrive in arbitrary portions, so they pile up here until the parsers can take a whole
    // unit; what is incomplete stays for the next call.
    _received += _socket->readAll();
    if (!_headParsed && !parseHead())
        return;
    if (parseBody())
        finish(QString());
}

bool HttpConnection::parseHead()
{
    // Each turn takes one complete head off _received; only an interim answer leads to another
    // turn.
    for (;;) {
        const qsizetype end = _received.indexOf("\r\n\r\n");
        if (end < 0) {
            if (_received.size() > headLimit)
                finish(QStringLiteral("The answer's header is too large"));
            return false;
        }
        const QList<QByteArray> lines = _received.left(end).split('\n');
        _received.remove(0, end + 4);
        const QByteArray statusLine = lines.first().trimmed();
        const QList<QByteArray> parts = statusLine.split(' ');
        bool number = false;
        const int status = parts.value(1).toInt(&number);
        if (!statusLine.startsWith("HTTP/1.") || !number) {
            finish(QStringLiteral("The server's answer is not HTTP/1.1"));
            return false;
        }
        if (status >= 100 && status < 200)
            continue; // an interim answer ("100 Continue"): the real one follows
        _response.statusCode = status;
        // The reason may contain spaces, so it is cut after the second space and not taken from
        // `parts`: "HTTP/1.1 404 Not Found" has that space at 12 and gives "Not Found" from 13 on.
        const qsizetype reasonAt = statusLine.indexOf(' ', statusLine.indexOf(' ') + 1);
        _response.reasonPhrase = reasonAt < 0 ? QByteArray() : statusLine.mid(reasonAt + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                _response.headers.append(
                    {line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        _headParsed = true;
        const bool oldVersion = statusLine.startsWith("HTTP/1.0");
        const QByteArray connection = _response.header("Connection").toLower();
        _reusable = !oldVersion && !connection.contains("close");
        // These answers have no body, even when their headers state a length; waiting for one
        // would hang.
        if (_method == "HEAD" || status == 204 || status == 304) {
            _contentLength = 0;
        } else if (_response.header("Transfer-Encoding").toLower().contains("chunked")) {
            // Chunked coding is tested before Content-Length because it takes precedence when both
            // are present.
            _chunked = true;
            _contentLength = -1;
        } else if (!_response.header("Content-Length").isEmpty()) {
            _contentLength = _response.header("Content-Length").toLongLong(&number);
            if (!number || _contentLength < 0) {
                finish(QStringLiteral("The answer's Content-Length is not a number"));
                return false;
            }
        } else {
            // Without any framing only the closing of the connection marks the end of the body, so
            // the connection cannot serve another request.
            _untilClose = true;
            _reusable = false;
        }
        return true;
    }
}

bool HttpConnection::parseBody()
{
    const auto keep = [this](const QByteArray &bytes) {
        // Only the first bodyLimit bytes are stored, but _bodyBytes counts them all, so the end is
        // still found: a 3 MiB body keeps 1 MiB and counts to 3 MiB.
        const qint64 room = bodyLimit - _response.body.size();
        if (room > 0)
            _response.body += bytes.left(room);
        _bodyBytes += bytes.size();
    };
    if (_untilClose) {
        keep(_received);
        _received.clear();
        return false; // complete when the server closes
    }
    if (!_chunked) {
        const qint64 take = std::min<qint64>(_received.size(), _contentLength - _bodyBytes);
        keep(_received.left(take));
        _received.remove(0, take);
        return _bodyBytes >= _contentLength;
    }
    // Chunked: size line, data, CRLF; a zero size ends it, after the trailer.
    for (;;) {
        // In a chunked body _contentLength is the size of the current chunk, and -1 means that a
        // size line comes next.
        if (_contentLength < 0) {
            const qsizetype lineEnd = _received.indexOf("\r\n");
            if (lineEnd < 0)
                return false;
            bool number = false;
            // Sizes are hexadecimal and may carry an extension after ";", which is dropped:
            // "1A;x=1" gives 26.
            const qint64 size =
                _received.left(lineEnd).split(';').first().trimmed().toLongLong(&number, 16);
            if (!number || size < 0) {
                finish(QStringLiteral("The answer's chunked body is malformed"));
                return false;
            }
            // The search starts at the size line's own CRLF, so that "0\r\n\r\n" without a trailer
            // matches too.
            if (size == 0) // then the (usually empty) trailer up to an empty line
                return _received.indexOf("\r\n\r\n", lineEnd) >= 0;
            _received.remove(0, lineEnd + 2);
            _contentLength = size; // what is left of this chunk
        }
        // A chunk is taken only when it is complete with its CRLF: "5\r\nhello\r\n" waits for 7
        // bytes after the size line, keeps 5 and removes 7.
        if (_received.size() < _contentLength + 2)
            return false;
        keep(_received.left(_contentLength));
        _received.remove(0, _contentLength + 2);
        _contentLength = -1;
    }
}

void HttpConnection::socketFailed()
{
    if (_done) {
        // An idle connection that the server has closed is opened again for
        // the next request.
        _reusable = false;
        return;
    }
    // The answer's last bytes may still be in the socket when it closes; they are read before the
    // outcome is decided.
    if (_socket)
        _received += _socket->readAll();
    if (!_headParsed)
        parseHead();
    // parseHead() may just have ended the exchange with a more exact failure.
    if (_done)
        return;
    // parseBody() returns false for a body that runs until the close, so the comma expression
    // turns the close into success. A body with a length or chunks must be complete, or the
    // exchange fails.
    if (_headParsed && (_untilClose ? (parseBody(), true) : parseBody())) {
        _reusable = false;
        finish(QString());
        return;
    }
    _reusable = false;
    finish(_socket ? _socket->errorString() : QStringLiteral("The connection failed"));
}

void HttpConnection::finish(const QString &failure)
{
    // The first outcome stands. An error is often followed by a disconnect, and the second call
    // must neither replace the failure nor emit the signal again.
    if (_done)
        return;
    _done = true;
    _failure = failure;
    _body.clear();
    emit requestDone();
}

} // namespace lumatra_swir::client
