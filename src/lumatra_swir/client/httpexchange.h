#pragma once

#include "lumatra_swir/client/timelimits.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <utility>

class QNetworkAccessManager;

namespace lumatra_swir::client {

// An ordered header map: names and values exactly as sent.
using Headers = QList<std::pair<QByteArray, QByteArray>>;

// How one request is sent: the TLS rule and the time limits.
struct RequestSettings
{
    QSslConfiguration tls;
    TimeLimits limits;
};

// One HTTP request and its answer, with the time limits applied. Redirects
// are followed on the same server only: the token (and on log-in the
// password) must not go anywhere else. The reply belongs to the session's
// QNetworkAccessManager, which must outlive this.
class HttpExchange
{
public:
    HttpExchange(QNetworkAccessManager &session, const QByteArray &method, const QUrl &address,
                 const Headers &headers, const QByteArray &body, const RequestSettings &settings);
    ~HttpExchange();
    HttpExchange(const HttpExchange &) = delete;
    HttpExchange &operator=(const HttpExchange &) = delete;

    QNetworkReply *reply() const { return _reply; }

    // Resumes when the reply has finished, whatever the outcome.
    QCoro::Task<> finished();

    // The answer's status code, or 0 when no answer arrived.
    int statusCode() const;
    QString reasonPhrase() const;

    // Throws TimeoutError or NetworkError when the exchange failed below HTTP
    // (no connection, TLS failure, time-out, broken transfer). A finished
    // exchange that got an answer with a status of 400 or higher does not
    // throw here.
    void throwIfTransportFailed() const;
    // Throws HttpStatusError when the answer's status is 400 or higher.
    void throwIfStatusFailed() const;

    // Reads the rest of the answer body, decoded with the character set that
    // its content type names, else as UTF-8.
    QString bodyText() const;
    // `body` decoded with the character set that `contentType` names, else
    // as UTF-8.
    static QString decodeText(const QByteArray &body, const QByteArray &contentType);

private:
    void timeOut();

    QUrl _address;
    QPointer<QNetworkReply> _reply;
    QTimer _wholeTimer;
    QTimer _connectionTimer;
    bool _timedOut = false;
};

} // namespace lumatra_swir::client
