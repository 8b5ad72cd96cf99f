#pragma once

#include "lumatra_swir/http/curlapi.h"
#include "lumatra_swir/http/httperror.h"
#include "lumatra_swir/http/httprequest.h"
#include "lumatra_swir/http/httpresponse.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

namespace lumatra_swir::http {

// One request to one address on a curl easy handle: its options, and the
// callbacks through which curl hands over the answer's head and body and
// takes the request's body. The redirect rule is applied as soon as a head
// is complete, so the body of a redirect that is followed goes nowhere and
// the handler sees only the answer that counts.
class CurlTransfer
{
public:
    // `request` must outlive this; `followed` redirects led to `address`.
    // `moved` is called whenever a byte moves in either direction.
    CurlTransfer(HttpRequest &request, const QUrl &address, int followed,
                 std::function<void()> moved);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;

    CURL *handle() const { return m_easy; }

    // Once curl has finished it with `result`: the answer, or throws
    // HttpError, or what a handler or the body threw.
    HttpResponse outcome(CURLcode result);
    // Where the answer leads on, when its redirect is followed.
    const std::optional<QUrl> &next() const { return m_next; }
    // The proxy the request goes through, as a message may name it.
    std::optional<QString> shownProxy() const;

private:
    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static size_t onRead(char *into, size_t size, size_t count, void *self);
    static int onSeek(void *self, curl_off_t offset, int origin);
    static int onProgress(void *self, curl_off_t expected, curl_off_t received, curl_off_t toSend,
                          curl_off_t sent);
    void header(const QByteArray &line);
    void headComplete();
    [[noreturn]] void fail(CURLcode result) const;
    void configure();
    // curl_easy_setopt, whose refusal throws HttpError naming the option.
    template<typename Value> void setOption(CURLoption option, const char *name, Value value);
    void refused(const char *name, CURLcode result) const;
    // No authorities from curl's built-in places (the server's, and the
    // proxy's too when asked).
    void clearAuthorityPlaces(bool proxyToo);

    HttpRequest &m_request;
    QUrl m_address;
    int m_followed;
    std::function<void()> m_moved;
    CURL *m_easy;
    curl_slist *m_headers = nullptr;
    std::optional<QString> m_proxy;
    char m_error[CURL_ERROR_SIZE] = {};

    HttpResponse m_response;
    bool m_headDone = false;
    std::optional<QUrl> m_next;
    qint64 m_bodySent = 0;
    bool m_shortBody = false;
    std::exception_ptr m_thrown;
    Progress m_progress;
};

} // namespace lumatra_swir::http
