/*
 * Carries one HTTP request through a shared QNetworkAccessManager, with time limits and redirects
 * kept to the same server. The constructor checks the headers and sends at once; finished() waits
 * for the reply and, for methods that Qt is not left to redirect, sends again to the new address.
 * It does not throw for a failed request: the caller then asks throwIfTransportFailed() and, after
 * it, throwIfStatusFailed(). Each redirect sent here replaces _reply, while the timer for the
 * whole request runs on across them. The session is held by reference and must outlive the
 * exchange.
 */
#include "lumatra_swir/client/httpexchange.h"

#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/core/http/textdecoding.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <qcoro/qcorosignal.h>

namespace lumatra_swir::client {

namespace {

// What a reply may hold of a body that is passed over.
constexpr qint64 discardBufferSize = 64 * 1024;

int defaultPort(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    // Ports are compared with the scheme's default filled in, so an https address without a port
    // equals one with 443. A change from http to https counts as another server.
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

} // namespace

HttpExchange::HttpExchange(QNetworkAccessManager &session, const QByteArray &method,
                           const QUrl &address, const Headers &headers, const QByteArray &body,
                           const RequestSettings &settings)
    : _session(session), _method(method), _address(address), _headers(headers), _body(body),
      _settings(settings)
{
    // Runs before anything is sent, so a header that cannot be sent throws out of the constructor.
    requireSendable(headers);
    _wholeTimer.setSingleShot(true);
    _connectionTimer.setSingleShot(true);
    QObject::connect(&_wholeTimer, &QTimer::timeout, [this] { timeOut(); });
    QObject::connect(&_connectionTimer, &QTimer::timeout, [this] { timeOut(); });
    // Started once here and not in send(), so that redirects share one time limit; a limit of zero
    // means none.
    if (_settings.limits.whole.count() > 0)
        _wholeTimer.start(_settings.limits.whole);
    send();
}

HttpExchange::~HttpExchange()
{
    release();
}

void HttpExchange::requireSendable(const Headers &headers)
{
    if (const std::optional<QString> problem = core::http::unsendableHeader(headers))
        throw InvalidArgumentError(*problem);
}

void HttpExchange::send()
{
    QNetworkRequest request(_address);
    for (const auto &[name, value] : _headers)
        request.setRawHeader(name, value);
    // Qt would resend DELETE or POST as GET after a 301, 302 or 303: those
    // are followed here instead, if at all.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         followsEveryRedirect() ? QNetworkRequest::SameOriginRedirectPolicy
                                                : QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(_settings.tls);

    // Only sendCustomRequest gets the body; GET, HEAD and DELETE go out without it.
    if (_method == "GET")
        _reply = _session.get(request);
    else if (_method == "HEAD")
        _reply = _session.head(request);
    else if (_method == "DELETE")
        _reply = _session.deleteResource(request);
    else
        _reply = _session.sendCustomRequest(request, _method, _body);

    QNetworkReply *const reply = _reply;
    // A redirect creates a new reply, which must pass over its body just as the earlier one did.
    if (_discardBody) {
        reply->setReadBufferSize(discardBufferSize);
        QObject::connect(reply, &QNetworkReply::readyRead, reply,
                         [reply] { reply->skip(reply->bytesAvailable()); });
    }
    // This limit runs from the start of connecting until the request is sent, so a slow answer
    // does not count against it.
    if (_settings.limits.connection.count() > 0) {
        const auto connectionLimit = _settings.limits.connection;
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &_connectionTimer,
                         [this, connectionLimit] { _connectionTimer.start(connectionLimit); });
        QObject::connect(reply, &QNetworkReply::requestSent, &_connectionTimer,
                         [this] { _connectionTimer.stop(); });
    }
    QObject::connect(reply, &QNetworkReply::finished, &_connectionTimer,
                     [this] { _connectionTimer.stop(); });
}

void HttpExchange::release()
{
    if (!_reply)
        return;
    // abort() emits finished; disconnecting first keeps that signal from reaching the timers or a
    // waiting coroutine. deleteLater() is used because the reply may still be in the middle of a
    // signal.
    _reply->disconnect();
    if (!_reply->isFinished())
        _reply->abort();
    _reply->deleteLater();
    _reply.clear();
}

void HttpExchange::discardBody()
{
    _discardBody = true;
    QNetworkReply *const reply = _reply;
    if (!reply)
        return;
    // A limited buffer stops the reply from reading on once it is full, so bytes that are already
    // there must be skipped now and later ones on each readyRead, or the reply would stall.
    reply->setReadBufferSize(discardBufferSize);
    reply->skip(reply->bytesAvailable());
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply] { reply->skip(reply->bytesAvailable()); });
}

QCoro::Task<> HttpExchange::finished()
{
    for (;;) {
        // Resumed through the event loop, not from inside the reply's own
        // signal, so the caller may destroy the reply and its session right
        // away.
        if (_reply && !_reply->isFinished())
            co_await qCoro(_reply.data(), &QNetworkReply::finished);
        const std::optional<QUrl> next = methodKeepingRedirect();
        if (!next)
            break;
        // The old reply is let go before send() overwrites _reply, and _address moves along so
        // that a further relative Location, and the errors, refer to the latest address.
        release();
        ++_redirects;
        _address = *next;
        send();
    }
    _wholeTimer.stop();
    _connectionTimer.stop();
}

bool HttpExchange::followsEveryRedirect() const
{
    return _method == "GET" || _method == "HEAD";
}

std::optional<QUrl> HttpExchange::methodKeepingRedirect() const
{
    // After a timeout no further request may start, even if the reply already carries a redirect.
    if (followsEveryRedirect() || _timedOut || !_reply || _redirects >= maxRedirects)
        return std::nullopt;
    const int status = statusCode();
    // Only 307 and 308 require the method to be kept; other redirects are left as the final
    // answer.
    if ((status != 307 && status != 308) || !_reply->hasRawHeader("Location"))
        return std::nullopt;
    // Location may be relative: "/c" seen from "host/a/b" leads to "host/c".
    const QUrl target = _address.resolved(QUrl::fromEncoded(_reply->rawHeader("Location")));
    if (!target.isValid() || !sameServer(target, _address))
        return std::nullopt;
    return target;
}

int HttpExchange::statusCode() const
{
    if (!_reply)
        return 0;
    // Gives 0 when no HTTP answer arrived, because the attribute is then unset.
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
    // Tested first, since the abort made by timeOut() also leaves an error in the reply, which
    // would read as a cancellation.
    if (_timedOut)
        throw TimeoutError(QStringLiteral("The request to %1 timed out").arg(where));
    if (!_reply)
        throw NetworkError(QStringLiteral("The request to %1 was not sent").arg(where));
    // Qt reports a status of 400 or higher as a reply error as well; it is passed over here so
    // that throwIfStatusFailed() can report it with its code.
    if (_reply->error() == QNetworkReply::NoError || statusCode() >= 400)
        return;
    if (!followsEveryRedirect() && statusCode() >= 300)
        return; // a redirect not followed: throwIfStatusFailed reports it
    throw NetworkError(QStringLiteral("%1 (%2)").arg(_reply->errorString(), where));
}

void HttpExchange::throwIfStatusFailed() const
{
    const int status = statusCode();
    if (status >= 400 || (status >= 300 && !followsEveryRedirect()))
        throw HttpStatusError(status, reasonPhrase(), _address);
}

QString HttpExchange::bodyText() const
{
    if (!_reply)
        return {};
    // readAll() empties the reply, so a second call returns no text.
    return core::http::decodeText(_reply->readAll(), _reply->rawHeader("Content-Type"));
}

void HttpExchange::timeOut()
{
    if (!_reply || _reply->isFinished())
        return;
    // Set before abort(), which emits finished: whoever reacts to that signal must already see the
    // timeout.
    _timedOut = true;
    _reply->abort();
}

} // namespace lumatra_swir::client
