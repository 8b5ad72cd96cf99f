#pragma once

#include "lumatra_swir/http/curlapi.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>

class QSocketNotifier;

namespace lumatra_swir::http {

// A curl multi handle driven by this thread's Qt event loop: a socket
// notifier for each socket that curl watches and one timer for curl's own
// time-outs, so transfers run beside everything else on the loop without a
// thread of their own. The connections (and the DNS cache) live as long as
// this object: transfers of one session one after another reuse them.
class CurlMulti : public QObject
{
    Q_OBJECT

public:
    // Called, outside curl's own calls, for each transfer that curl has
    // finished, with its result; the transfer is already removed.
    using Finished = std::function<void(CURL *transfer, CURLcode result)>;

    explicit CurlMulti(Finished finished);
    ~CurlMulti() override;
    CurlMulti(const CurlMulti &) = delete;
    CurlMulti &operator=(const CurlMulti &) = delete;

    // Starts the transfer (on the next turn of the event loop).
    void add(CURL *transfer);
    // Stops it wherever it is, without a call of `finished`.
    void remove(CURL *transfer);

private:
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *transfer, curl_socket_t socket, int what, void *self, void *);
    static int onTimer(CURLM *multi, long milliseconds, void *self);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    static void release(QSocketNotifier *&notifier);

    CURLM *m_multi;
    Finished m_finished;
    QTimer m_timer;
    std::map<curl_socket_t, Watch> m_watches;
};

} // namespace lumatra_swir::http
