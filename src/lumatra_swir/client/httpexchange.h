#pragma once

#include "lumatra_swir/core/http/headers.h"
#include "lumatra_swir/core/http/timelimits.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace lumatra_swir::client {

using core::http::Headers;
using core::http::TimeLimits;

// How one request is sent: the TLS rule and the time limits.
struct RequestSettings
{
    QSslConfiguration tls;
    TimeLimits limits;
};

// One HTTP request and its answer, with the time limits applied (the whole
// limit covers every redirect). Redirects are followed on the same server
// only: the token (and on log-in the password) must not go anywhere else.
// And a redirect never changes the method: GET and HEAD follow every kind,
// other methods only 307 and 308, which keep the method and body; any other
// redirect to them ends the exchange as its answer (see throwIfStatusFailed).
// The replies belong to the session's QNetworkAccessManager, which must
// outlive this.
class HttpExchange
{
public:
    static constexpr int maxRedirects = 10;

    // Throws InvalidArgumentError, before anything is sent, when a header
    // would break the request's framing (see requireSendable).
    HttpExchange(QNetworkAccessManager &session, const QByteArray &method, const QUrl &address,
                 const Headers &headers, const QByteArray &body, const RequestSettings &settings);
    ~HttpExchange();
    HttpExchange(const HttpExchange &) = delete;
    HttpExchange &operator=(const HttpExchange &) = delete;

    // Throws InvalidArgumentError when a header name or value holds a line
    // break or a NUL character (see core::http::unsendableHeader).
    static void requireSendable(const Headers &headers);

    // The reply of the request sent last (after the redirects followed here).
    QNetworkReply *reply() const { return _reply; }
    // Where the request was sent last.
    QUrl address() const { return _address; }

    // Passes over the answer body as it arrives instead of keeping it: for
    // exchanges whose status is all that matters.
    void discardBody();

    // Resumes when the exchange has finished, whatever the outcome.
    QCoro::Task<> finished();

    // The answer's status code, or 0 when no answer arrived.
    int statusCode() const;
    QString reasonPhrase() const;

    // Throws TimeoutError or NetworkError when the exchange failed below HTTP
    // (no connection, TLS failure, time-out, broken transfer). A finished
    // exchange that got an answer with a status of 400 or higher does not
    // throw here.
    void throwIfTransportFailed() const;
    // Throws HttpStatusError when the answer's status is 400 or higher, and
    // also for a redirect (3xx) that ended an exchange of a method other than
    // GET and HEAD: that request was not carried out.
    void throwIfStatusFailed() const;

    // Reads the rest of the answer body, decoded with the character set that
    // its content type names, else as UTF-8.
    QString bodyText() const;

private:
    void send();
    void release();
    bool followsEveryRedirect() const;
    std::optional<QUrl> methodKeepingRedirect() const;
    void timeOut();

    QNetworkAccessManager &_session;
    QByteArray _method;
    QUrl _address;
    Headers _headers;
    QByteArray _body;
    RequestSettings _settings;
    QPointer<QNetworkReply> _reply;
    int _redirects = 0;
    bool _discardBody = false;
    QTimer _wholeTimer;
    QTimer _connectionTimer;
    bool _timedOut = false;
};

} // namespace lumatra_swir::client
