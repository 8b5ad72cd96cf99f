/*
 * Couples curl's multi interface to Qt's event loop by callbacks in both directions. curl tells
 * onSocket and onTimer what it waits for, and they only set up notifiers and the timer. When one
 * of those fires, act() hands the event to curl and then collects the transfers that ended,
 * removing each from the multi handle before m_finished gets it. The static callbacks find their
 * object through the `this` pointer given to curl.
 */
#include "lumatra_swir/http/curlmulti.h"

#include "lumatra_swir/error/error.h"
#include "lumatra_swir/http/curlapi.h"

#include <QSocketNotifier>

#include <stdexcept>

namespace lumatra_swir::http {

CurlMulti::CurlMulti(Finished finished) : m_finished(std::move(finished))
{
    m_multi = curl().multi_init();
    if (!m_multi)
        throw lumatra_swir::Error(lumatra_swir::Error::Kind::Internal,
                                  "The HTTP library (libcurl) cannot make a session");
    const auto set = [this](CURLMoption option, const char *name, auto value) {
        if (const CURLMcode result = curl().multi_setopt(m_multi, option, value);
            result != CURLM_OK) {
            // No destructor runs for an object whose constructor throws, so the handle is released
            // here.
            curl().multi_cleanup(m_multi);
            throw lumatra_swir::Error(lumatra_swir::Error::Kind::Internal,
                                      QStringLiteral("The HTTP library (libcurl) refused %1: %2")
                                          .arg(QString::fromLatin1(name),
                                               QString::fromUtf8(curl().multi_strerror(result)))
                                          .toStdString());
        }
    };
    set(CURLMOPT_SOCKETFUNCTION, "CURLMOPT_SOCKETFUNCTION", &CurlMulti::onSocket);
    set(CURLMOPT_SOCKETDATA, "CURLMOPT_SOCKETDATA", this);
    set(CURLMOPT_TIMERFUNCTION, "CURLMOPT_TIMERFUNCTION", &CurlMulti::onTimer);
    set(CURLMOPT_TIMERDATA, "CURLMOPT_TIMERDATA", this);
    m_timer.setSingleShot(true);
    // CURL_SOCKET_TIMEOUT tells curl that its time is up, rather than that a socket is ready.
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti()
{
    // Still calls onSocket for the sockets it closes.
    curl().multi_cleanup(m_multi);
    for (auto &[socket, watch] : m_watches) {
        delete watch.read;
        delete watch.write;
    }
}

void CurlMulti::add(CURL *transfer)
{
    // Starts it through the timer callback, not from here.
    curl().multi_add_handle(m_multi, transfer);
}

void CurlMulti::remove(CURL *transfer)
{
    // A result already queued for this transfer goes with it, so act() cannot report it later.
    curl().multi_remove_handle(m_multi, transfer);
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    static_cast<CurlMulti *>(self)->watch(socket, what);
    return 0;
}

int CurlMulti::onTimer(CURLM *, long milliseconds, void *self)
{
    // curl must not be called from inside its own callback: the timer calls
    // it from the event loop, at once for 0.
    QTimer &timer = static_cast<CurlMulti *>(self)->m_timer;
    // curl passes -1 to cancel its timer; any other value replaces the running time-out, since
    // start() restarts the timer.
    if (milliseconds < 0)
        timer.stop();
    else
        timer.start(static_cast<int>(milliseconds));
    return 0;
}

void CurlMulti::release(QSocketNotifier *&notifier)
{
    if (!notifier)
        return;
    // It may be the one whose signal runs now; a socket number that curl
    // opens again gets a new notifier meanwhile.
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

void CurlMulti::watch(curl_socket_t socket, int what)
{
    Watch &watch = m_watches[socket];
    if (what == CURL_POLL_REMOVE) {
        release(watch.read);
        release(watch.write);
        // `watch` refers into this entry and must not be used from here on.
        m_watches.erase(socket);
        return;
    }
    const auto ensure = [this, socket](QSocketNotifier *&notifier, QSocketNotifier::Type type,
                                       int events) {
        if (notifier)
            return;
        notifier = new QSocketNotifier(static_cast<qintptr>(socket), type, this);
        connect(notifier, &QSocketNotifier::activated, this,
                [this, socket, events] { act(socket, events); });
    };
    const bool reading = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool writing = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (reading)
        ensure(watch.read, QSocketNotifier::Read, CURL_CSELECT_IN);
    if (watch.read)
        watch.read->setEnabled(reading);
    if (writing)
        ensure(watch.write, QSocketNotifier::Write, CURL_CSELECT_OUT);
    // A direction no longer wanted keeps its notifier, switched off: when CURL_POLL_IN follows
    // CURL_POLL_INOUT, an enabled write notifier would go on waking the loop for as long as the
    // socket is writable.
    if (watch.write)
        watch.write->setEnabled(writing);
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl().multi_socket_action(m_multi, socket, events, &running);
    int queued = 0;
    // One action can end several transfers, so the queue is read until it is empty. m_finished
    // must not destroy this object, because the loop goes on using m_multi.
    while (CURLMsg *message = curl().multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // Both are copied out first: the message is no longer valid once its transfer is removed.
        CURL *const transfer = message->easy_handle;
        const CURLcode result = message->data.result;
        curl().multi_remove_handle(m_multi, transfer);
        m_finished(transfer, result);
    }
}

} // namespace lumatra_swir::http
