#pragma once

#include "lumatra_swir/http/curlmulti.h"
#include "lumatra_swir/http/httperror.h"
#include "lumatra_swir/http/httprequest.h"
#include "lumatra_swir/http/httpresponse.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <optional>

namespace lumatra_swir::http {

class CurlTransfer;

// The one HTTP(S) transport: requests of one operation, one after another,
// on this thread's event loop (libcurl's multi interface), so bodies move
// between the network and their files without passing between threads.
// Connections are kept between the requests of a session. Redirects are
// followed by each request's RedirectRule, proxies by proxyFor(), TLS by its
// TlsTrust, and every request ends after its time limits (TimeLimits).
class HttpSession : public QObject
{
    Q_OBJECT

public:
    HttpSession();
    ~HttpSession() override;

    // Sends the request and resolves with the answer (the last one, after
    // the redirects followed). Throws HttpError when the exchange fails
    // below HTTP (its kind says how; for a header that would break the
    // request's framing nothing is sent), or what a handler or the body
    // threw. One request at a time.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // Ends the request in progress at once, however far it got: send() then
    // throws HttpError of kind Stopped. From the event loop, not from inside
    // a handler. Without a request in progress it does nothing.
    void stop();

private:
    struct Done
    {
        HttpSession *session;
        bool await_ready() const noexcept { return session->m_finished; }
        void await_suspend(std::coroutine_handle<> waiting) { session->m_waiting = waiting; }
        void await_resume() const noexcept {}
    };

    void finished(CURL *transfer, CURLcode result);
    void end(std::optional<HttpError> failure);
    void moved();
    void checkInactivity();

    CurlMulti m_multi;
    CurlTransfer *m_current = nullptr;
    QUrl m_currentAddress;
    bool m_finished = false;
    CURLcode m_result = CURLE_OK;
    std::optional<HttpError> m_failure;
    std::coroutine_handle<> m_waiting;
    QTimer m_wholeTimer;
    QTimer m_inactivityTimer;
    std::chrono::milliseconds m_inactivityLimit{0};
    QElapsedTimer m_lastMove;
};

} // namespace lumatra_swir::http
