#include "lumatra_swir/core/http/httpconnection.h"

#include "lumatra_swir/core/http/bytearraybody.h"

#include <qcoro/qcorosignal.h>

#include <array>
#include <utility>

namespace lumatra_swir::core::http {

namespace {

// The socket holds at most this much of a request body at a time; pieces of
// writePiece are handed over as it drains. Both stay small so that every
// buffer on the way through the TLS socket stays below glibc's mmap
// threshold: with 256 KiB pieces and 1 MiB queued, those buffers went back to
// the kernel after every flush and were faulted in again (about 240 000 page
// faults per GiB uploaded, half the upload's pace), unless a large body held
// in memory had happened to raise the threshold.
constexpr qint64 socketHighWater = 64 * 1024;
// What the socket may hold of an answer that has not been read yet. (Measured
// on loopback: 16 to 128 KiB run at curl's pace; 256 KiB and 1 MiB stall.)
constexpr qint64 socketReadBuffer = 64 * 1024;
constexpr qsizetype headLimit = 64 * 1024;
// A chunk's size line (with its extensions) and the trailer section are held
// whole until they end: a server that never ends them must not make the
// client hold ever more.
constexpr qsizetype chunkSizeLineLimit = 8 * 1024;
constexpr qsizetype trailerLimit = 64 * 1024;

bool equalNames(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

int defaultPort(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

} // namespace

HttpConnection::HttpConnection(const QUrl &server, const QSslConfiguration &tls)
    : _server(server), _tls(tls)
{
    _wholeTimer.setSingleShot(true);
    _connectionTimer.setSingleShot(true);
    connect(&_wholeTimer, &QTimer::timeout, this, &HttpConnection::timedOut);
    connect(&_connectionTimer, &QTimer::timeout, this, &HttpConnection::timedOut);
}

HttpConnection::~HttpConnection()
{
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
}

bool HttpConnection::serves(const QUrl &address) const
{
    return address.scheme() == _server.scheme() && address.host() == _server.host() &&
           address.port(defaultPort(address)) == _server.port(defaultPort(_server));
}

QCoro::Task<HttpResponse> HttpConnection::send(QByteArray method, QUrl address, Headers headers,
                                               QByteArray body, ResponseHandler handler,
                                               TimeLimits limits)
{
    return send(std::move(method), std::move(address), std::move(headers),
                std::make_unique<ByteArrayBody>(std::move(body)), std::move(handler), limits);
}

QCoro::Task<HttpResponse> HttpConnection::send(QByteArray method, QUrl address, Headers headers,
                                               std::unique_ptr<BodySource> body,
                                               ResponseHandler handler, TimeLimits limits)
{
    if (const std::optional<QString> problem = unsendableHeader(headers))
        throw HttpError(HttpError::Kind::UnsafeHeader, *problem, address);
    _method = method;
    _body = body ? std::move(body) : std::make_unique<ByteArrayBody>(QByteArray());
    _bodyLength = _body->size();
    _bodyWritten = 0;
    _handler = std::move(handler);
    _limits = limits;
    _outcome = Outcome::Answered;
    _failureKind = HttpError::Kind::Connection;
    _failure.clear();
    _thrown = nullptr;
    _received.clear();
    _headParsed = false;
    _response = HttpResponse();
    _contentLength = -1;
    _chunked = false;
    _chunkState = ChunkState::SizeLine;
    _untilClose = false;
    _bodyBytes = 0;
    _done = false;

    QByteArray target =
        address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    QByteArray host = address.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (address.port(defaultPort(address)) != defaultPort(address))
        host += ':' + QByteArray::number(address.port());

    _head = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : headers) {
        hasLength = hasLength || equalNames(name, "Content-Length");
        _head += name + ": " + value + "\r\n";
    }
    if (!hasLength && (_bodyLength > 0 || method == "POST" || method == "PATCH"))
        _head += "Content-Length: " + QByteArray::number(_bodyLength) + "\r\n";
    _head += "\r\n";

    start();
    if (!_done)
        co_await qCoro(this, &HttpConnection::requestDone);
    _handler = ResponseHandler();
    switch (_outcome) {
    case Outcome::Thrown:
        std::rethrow_exception(_thrown);
    case Outcome::Failed:
        throw HttpError(_failureKind, _failure, address);
    case Outcome::Answered:
        break;
    }
    co_return std::move(_response);
}

void HttpConnection::start()
{
    if (_limits.whole.count() > 0)
        _wholeTimer.start(_limits.whole);
    const bool encrypted = _server.scheme() == QLatin1String("https");
    // Bytes that arrived after the last answer belong to no request: the
    // stream is out of step.
    if (_socket && _reusable && _socket->state() == QAbstractSocket::ConnectedState &&
        (!encrypted || _socket->isEncrypted()) && _socket->bytesAvailable() == 0) {
        connected();
        return;
    }
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        // Not from inside one of its signals: start() runs from the event loop.
        _socket.reset();
    }
    _reusable = false;
    _socket = std::make_unique<QSslSocket>();
    _socket->setSslConfiguration(_tls);
    _socket->setReadBufferSize(socketReadBuffer);
    connect(_socket.get(), encrypted ? &QSslSocket::encrypted : &QSslSocket::connected, this,
            &HttpConnection::connected);
    connect(_socket.get(), &QSslSocket::readyRead, this, &HttpConnection::readAnswer);
    connect(_socket.get(), &QSslSocket::bytesWritten, this, &HttpConnection::writeMore);
    connect(_socket.get(), &QSslSocket::encryptedBytesWritten, this, &HttpConnection::writeMore);
    connect(_socket.get(), &QSslSocket::errorOccurred, this, &HttpConnection::socketFailed);
    connect(_socket.get(), &QSslSocket::disconnected, this, &HttpConnection::socketFailed);
    if (_limits.connection.count() > 0)
        _connectionTimer.start(_limits.connection);
    const auto port = static_cast<quint16>(_server.port(defaultPort(_server)));
    if (encrypted)
        _socket->connectToHostEncrypted(_server.host(), port);
    else
        _socket->connectToHost(_server.host(), port);
}

void HttpConnection::connected()
{
    _connectionTimer.stop();
    if (_done)
        return;
    _socket->write(_head);
    writeMore();
}

void HttpConnection::writeMore()
{
    if (_done || !_socket)
        return;
    while (_bodyWritten < _bodyLength &&
           _socket->bytesToWrite() + _socket->encryptedBytesToWrite() < socketHighWater) {
        const qint64 wanted = std::min(writePiece, _bodyLength - _bodyWritten);
        if (_piece.size() < wanted)
            _piece.resize(writePiece);
        qint64 read = 0;
        try {
            read = _body->read(_piece.data(), wanted);
        } catch (...) {
            _thrown = std::current_exception();
            breakOff();
            finish(Outcome::Thrown);
            return;
        }
        if (read != wanted) {
            breakOff();
            fail(HttpError::Kind::ShortBody,
                 QStringLiteral("The request's body ended after %1 of %2 bytes")
                     .arg(_bodyWritten + std::max<qint64>(read, 0))
                     .arg(_bodyLength));
            return;
        }
        // The socket buffers whatever it is given while it is open. Closed, it
        // says so itself (socketFailed), after any answer that came first.
        if (_socket->write(_piece.constData(), read) != read)
            return;
        _bodyWritten += read;
    }
}

void HttpConnection::breakOff()
{
    // The server must not wait for the rest of a request that will not come,
    // nor read the next request as part of it. (Aborted from the event loop:
    // this may run inside one of the socket's signals.)
    _reusable = false;
    QMetaObject::invokeMethod(_socket.get(), &QAbstractSocket::abort, Qt::QueuedConnection);
}

void HttpConnection::readAnswer()
{
    if (_done || !_socket)
        return;
    if (!_headParsed) {
        _received += _socket->readAll();
        if (!parseHead())
            return;
        if (_handler.head) {
            try {
                _handler.head(_response);
            } catch (...) {
                _thrown = std::current_exception();
                finish(Outcome::Thrown);
                return;
            }
        }
        const QByteArray rest = std::exchange(_received, QByteArray());
        if (takeBody(rest.constData(), rest.size())) {
            finish(Outcome::Answered);
            return;
        }
    }
    std::array<char, readPiece> piece{};
    while (!_done) {
        const qint64 count = _socket->read(piece.data(), readPiece);
        if (count <= 0)
            return;
        if (takeBody(piece.data(), count)) {
            finish(Outcome::Answered);
            return;
        }
    }
}

bool HttpConnection::parseHead()
{
    for (;;) {
        const qsizetype end = _received.indexOf("\r\n\r\n");
        if (end < 0) {
            if (_received.size() > headLimit)
                fail(HttpError::Kind::MalformedAnswer,
                     QStringLiteral("The answer's header is too large"));
            return false;
        }
        const QList<QByteArray> lines = _received.left(end).split('\n');
        _received.remove(0, end + 4);
        const QByteArray statusLine = lines.first().trimmed();
        bool number = false;
        const int status = statusLine.split(' ').value(1).toInt(&number);
        if (!statusLine.startsWith("HTTP/1.") || !number || status < 100 || status > 599) {
            fail(HttpError::Kind::MalformedAnswer,
                 QStringLiteral("The server's answer is not HTTP/1.1"));
            return false;
        }
        if (status >= 100 && status < 200)
            continue; // an interim answer ("100 Continue"): the real one follows
        _response.statusCode = status;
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
        _reusable = !oldVersion && !_response.header("Connection").toLower().contains("close");
        if (_method == "HEAD" || status == 204 || status == 304) {
            _contentLength = 0;
        } else if (_response.hasHeader("Transfer-Encoding")) {
            // Only the chunked coding is decoded here. It frames the body,
            // so it must come last; any other coding with it would leave its
            // bytes to pass for the content.
            QList<QByteArray> codings;
            for (const QByteArray &value : _response.headerValues("Transfer-Encoding")) {
                for (const QByteArray &coding : value.split(',')) {
                    if (!coding.trimmed().isEmpty())
                        codings.append(coding.trimmed().toLower());
                }
            }
            if (codings != QList<QByteArray>{"chunked"}) {
                fail(HttpError::Kind::MalformedAnswer,
                     QStringLiteral("The answer's transfer coding is not supported: %1")
                         .arg(QString::fromLatin1(codings.join(", "))));
                return false;
            }
            _chunked = true;
            // With a Content-Length as well, a server or proxy on the way may
            // have framed it the other way: trust this connection no further.
            if (_response.hasHeader("Content-Length"))
                _reusable = false;
        } else if (_response.hasHeader("Content-Length")) {
            _contentLength = _response.header("Content-Length").toLongLong(&number);
            if (!number || _contentLength < 0) {
                fail(HttpError::Kind::MalformedAnswer,
                     QStringLiteral("The answer's Content-Length is invalid"));
                return false;
            }
        } else {
            _untilClose = true;
            _reusable = false;
        }
        return true;
    }
}

bool HttpConnection::takeBody(const char *data, qint64 size)
{
    if (_untilClose) {
        deliver(data, size);
        return false; // complete when the server closes
    }
    if (!_chunked) {
        const qint64 take = std::min(size, _contentLength - _bodyBytes);
        if (take > 0 && !deliver(data, take))
            return false;
        _bodyBytes += take;
        if (take < size)
            _reusable = false; // bytes beyond the answer: the stream is out of step
        return _bodyBytes >= _contentLength;
    }
    // Chunked: size line, data, CRLF, ...; a zero size, then the trailer.
    _received.append(data, size);
    for (;;) {
        switch (_chunkState) {
        case ChunkState::SizeLine: {
            const qsizetype lineEnd = _received.indexOf("\r\n");
            if (lineEnd > chunkSizeLineLimit ||
                (lineEnd < 0 && _received.size() > chunkSizeLineLimit)) {
                fail(HttpError::Kind::MalformedAnswer,
                     QStringLiteral("The answer's chunked body is malformed: a "
                                    "chunk size line is too long"));
                return false;
            }
            if (lineEnd < 0)
                return false;
            bool number = false;
            _contentLength =
                _received.left(lineEnd).split(';').first().trimmed().toLongLong(&number, 16);
            _received.remove(0, lineEnd + 2);
            if (!number || _contentLength < 0) {
                fail(HttpError::Kind::MalformedAnswer,
                     QStringLiteral("The answer's chunked body is malformed"));
                return false;
            }
            _chunkState = _contentLength == 0 ? ChunkState::Trailer : ChunkState::Data;
            break;
        }
        case ChunkState::Data: {
            const qint64 take = std::min<qint64>(_received.size(), _contentLength);
            if (take == 0)
                return false;
            if (!deliver(_received.constData(), take))
                return false;
            _received.remove(0, take);
            _contentLength -= take;
            if (_contentLength == 0)
                _chunkState = ChunkState::DataEnd;
            break;
        }
        case ChunkState::DataEnd:
            if (_received.size() < 2)
                return false;
            if (!_received.startsWith("\r\n")) {
                fail(HttpError::Kind::MalformedAnswer,
                     QStringLiteral("The answer's chunked body is malformed: a "
                                    "chunk's data does not end its line"));
                return false;
            }
            _received.remove(0, 2);
            _chunkState = ChunkState::SizeLine;
            break;
        case ChunkState::Trailer: {
            // Trailer fields, if any, end with an empty line.
            qsizetype end = -1;
            if (_received.startsWith("\r\n"))
                end = 2;
            else if (const qsizetype blank = _received.indexOf("\r\n\r\n"); blank >= 0)
                end = blank + 4;
            if (end > trailerLimit || (end < 0 && _received.size() > trailerLimit)) {
                fail(HttpError::Kind::MalformedAnswer,
                     QStringLiteral("The answer's chunked body is malformed: its trailer is "
                                    "too large"));
                return false;
            }
            if (end < 0)
                return false;
            if (_received.size() > end)
                _reusable = false; // bytes beyond the answer: the stream is out of step
            return true;
        }
        }
    }
}

bool HttpConnection::deliver(const char *data, qint64 size)
{
    if (!_handler.data) {
        const qint64 room = bodyLimit - _response.body.size();
        if (room > 0)
            _response.body.append(data, std::min(room, size));
        return true;
    }
    try {
        for (qint64 at = 0; at < size; at += readPiece)
            _handler.data(data + at, std::min(readPiece, size - at));
    } catch (...) {
        _thrown = std::current_exception();
        finish(Outcome::Thrown);
        return false;
    }
    return true;
}

void HttpConnection::socketFailed()
{
    if (_done) {
        // An idle connection that the server has closed is opened again for
        // the next request.
        _reusable = false;
        return;
    }
    readAnswer();
    if (_done)
        return;
    _reusable = false;
    if (_headParsed && _untilClose) {
        finish(Outcome::Answered);
        return;
    }
    // A certificate that fails the check ends the handshake with this error
    // too (after sslErrors).
    const bool tls = _socket && _socket->error() == QAbstractSocket::SslHandshakeFailedError;
    fail(tls ? HttpError::Kind::Tls : HttpError::Kind::Connection,
         _socket ? _socket->errorString() : QStringLiteral("The connection failed"));
}

void HttpConnection::timedOut()
{
    if (_done)
        return;
    _reusable = false;
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
    fail(HttpError::Kind::TimedOut, QStringLiteral("A time limit ran out"));
}

void HttpConnection::stop()
{
    if (_done)
        return;
    _reusable = false;
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
    fail(HttpError::Kind::Connection, QStringLiteral("The request was stopped"));
}

void HttpConnection::fail(HttpError::Kind kind, const QString &reason)
{
    if (_done)
        return;
    _failureKind = kind;
    _failure = reason;
    finish(Outcome::Failed);
}

void HttpConnection::finish(Outcome outcome)
{
    if (_done)
        return;
    _done = true;
    _outcome = outcome;
    _wholeTimer.stop();
    _connectionTimer.stop();
    // An answer that came before the whole request went out (a refusal of a
    // large chunk, say) leaves the rest of the request unsent: the server
    // would read the next request as part of it.
    if (_bodyWritten < _bodyLength ||
        (_socket && _socket->bytesToWrite() + _socket->encryptedBytesToWrite() > 0))
        _reusable = false;
    _body.reset();
    if (outcome != Outcome::Answered)
        _reusable = false;
    emit requestDone();
}

} // namespace lumatra_swir::core::http
