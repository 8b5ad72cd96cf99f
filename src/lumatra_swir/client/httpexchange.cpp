#include "lumatra_swir/client/httpexchange.h"

#include "lumatra_swir/client/errors.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

#include <qcoro/qcorosignal.h>

namespace lumatra_swir::client {

HttpExchange::HttpExchange(QNetworkAccessManager &session, const QByteArray &method,
                           const QUrl &address, const Headers &headers, const QByteArray &body,
                           const RequestSettings &settings)
    : _address(address)
{
    QNetworkRequest request(address);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setSslConfiguration(settings.tls);
    const TimeLimits limits = settings.limits;

    if (method == "GET")
        _reply = session.get(request);
    else if (method == "HEAD")
        _reply = session.head(request);
    else if (method == "DELETE")
        _reply = session.deleteResource(request);
    else
        _reply = session.sendCustomRequest(request, method, body);

    _wholeTimer.setSingleShot(true);
    _connectionTimer.setSingleShot(true);
    QObject::connect(&_wholeTimer, &QTimer::timeout, [this] { timeOut(); });
    QObject::connect(&_connectionTimer, &QTimer::timeout, [this] { timeOut(); });
    if (limits.whole.count() > 0)
        _wholeTimer.start(limits.whole);
    if (limits.connection.count() > 0) {
        const auto connectionLimit = limits.connection;
        QObject::connect(_reply, &QNetworkReply::socketStartedConnecting, &_connectionTimer,
                         [this, connectionLimit] { _connectionTimer.start(connectionLimit); });
        QObject::connect(_reply, &QNetworkReply::requestSent, &_connectionTimer,
                         [this] { _connectionTimer.stop(); });
    }
    QObject::connect(_reply, &QNetworkReply::finished, &_wholeTimer, [this] {
        _wholeTimer.stop();
        _connectionTimer.stop();
    });
}

HttpExchange::~HttpExchange()
{
    if (_reply) {
        _reply->disconnect();
        if (!_reply->isFinished())
            _reply->abort();
        _reply->deleteLater();
    }
}

QCoro::Task<> HttpExchange::finished()
{
    // Resumed through the event loop, not from inside the reply's own signal,
    // so the caller may destroy the reply and its session right away.
    if (_reply && !_reply->isFinished())
        co_await qCoro(_reply.data(), &QNetworkReply::finished);
}

int HttpExchange::statusCode() const
{
    if (!_reply)
        return 0;
    return _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString HttpExchange::reasonPhrase() const
{
    if (!_reply)
        return {};
    return _reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
}

void HttpExchange::throwIfTransportFailed() const
{
    const QString where = _address.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
    if (_timedOut)
        throw TimeoutError(QStringLiteral("The request to %1 timed out").arg(where));
    if (!_reply)
        throw NetworkError(QStringLiteral("The request to %1 was not sent").arg(where));
    if (_reply->error() == QNetworkReply::NoError || statusCode() >= 400)
        return;
    throw NetworkError(QStringLiteral("%1 (%2)").arg(_reply->errorString(), where));
}

void HttpExchange::throwIfStatusFailed() const
{
    const int status = statusCode();
    if (status >= 400)
        throw HttpStatusError(status, reasonPhrase(), _address);
}

QString HttpExchange::bodyText() const
{
    if (!_reply)
        return {};
    return decodeText(_reply->readAll(), _reply->rawHeader("Content-Type"));
}

QString HttpExchange::decodeText(const QByteArray &body, const QByteArray &contentType)
{
    for (const QByteArray &parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (!trimmed.toLower().startsWith("charset="))
            continue;
        QByteArray charset = trimmed.mid(8).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

void HttpExchange::timeOut()
{
    if (!_reply || _reply->isFinished())
        return;
    _timedOut = true;
    _reply->abort();
}

} // namespace lumatra_swir::client
