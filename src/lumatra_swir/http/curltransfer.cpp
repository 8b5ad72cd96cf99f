#include "lumatra_swir/http/curltransfer.h"

#include "lumatra_swir/http/proxy.h"
#include "lumatra_swir/http/redirectrule.h"
#include "lumatra_swir/http/systemtruststore.h"
#include "lumatra_swir/http/trust.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <utility>

namespace lumatra_swir::http {

namespace {

// What curl reads from the socket or takes from the body at a time: large
// enough that a fast transfer costs few calls, small enough to hold nothing
// worth mentioning.
constexpr long receiveBuffer = 256 * 1024;
constexpr long sendBuffer = 256 * 1024;

bool named(const QByteArray &header, const char *name)
{
    return header.compare(name, Qt::CaseInsensitive) == 0;
}

bool hasHeader(const Headers &headers, const char *name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto &header) { return named(header.first, name); });
}

curl_slist *append(curl_slist *list, const QByteArray &line)
{
    curl_slist *const longer = curl().slist_append(list, line.constData());
    if (!longer) {
        curl().slist_free_all(list);
        throw std::bad_alloc();
    }
    return longer;
}

bool isTlsFailure(CURLcode result)
{
    switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

bool isMalformedAnswer(CURLcode result)
{
    switch (result) {
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return true;
    default:
        return false;
    }
}

} // namespace

CurlTransfer::CurlTransfer(HttpRequest &request, const QUrl &address, int followed,
                           std::function<void()> moved)
    : m_request(request), m_address(address), m_followed(followed), m_moved(std::move(moved)),
      m_easy(curl().easy_init())
{
    if (!m_easy)
        throw HttpError(HttpError::Failure::Connection,
                        QStringLiteral("The HTTP library (libcurl) cannot make a request"),
                        address);
    m_response.address = address;
    try {
        configure();
    } catch (...) {
        curl().easy_cleanup(m_easy);
        curl().slist_free_all(m_headers);
        throw;
    }
}

template<typename Value>
void CurlTransfer::setOption(CURLoption option, const char *name, Value value)
{
    refused(name, curl().easy_setopt(m_easy, option, value));
}

void CurlTransfer::refused(const char *name, CURLcode result) const
{
    if (result != CURLE_OK)
        throw HttpError(
            HttpError::Failure::Connection,
            QStringLiteral("The HTTP library (libcurl) refused %1: %2")
                .arg(QString::fromLatin1(name), QString::fromUtf8(curl().easy_strerror(result))),
            m_address);
}

// The option's name goes into the message when libcurl refuses it.
#define LUMATRA_SET(option, value) setOption(option, #option, value)

void CurlTransfer::configure()
{
    const HttpRequest &request = m_request;
    LUMATRA_SET(CURLOPT_URL, m_address.toEncoded().constData());
    LUMATRA_SET(CURLOPT_PROTOCOLS_STR, "http,https");
    LUMATRA_SET(CURLOPT_NOSIGNAL, 1L);
    LUMATRA_SET(CURLOPT_ERRORBUFFER, static_cast<char *>(m_error));
    // A stop, a time limit or the end of the program does not wait for a
    // name lookup that hangs (offline, or a resolver that never answers):
    // its thread is left to end on its own.
    LUMATRA_SET(CURLOPT_QUICK_EXIT, 1L);
    // HTTP/2 over TLS where the library has it (the Windows build does not,
    // and refuses the option).
    if (curl().version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2)
        LUMATRA_SET(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    LUMATRA_SET(CURLOPT_BUFFERSIZE, receiveBuffer);
    LUMATRA_SET(CURLOPT_UPLOAD_BUFFERSIZE, sendBuffer);

    const QByteArray &method = request.method;
    const bool withBody = request.body || method == "POST" || method == "PUT" || method == "PATCH";
    for (const auto &[name, value] : request.headers) {
        if (named(name, "Content-Length"))
            continue; // the body's own size is what goes out
        // "Name:" alone would remove a header of curl's instead of sending it empty.
        m_headers = append(m_headers, value.isEmpty() ? name + ';' : name + ": " + value);
    }
    // curl would wait up to a second for a "100 Continue" before a large body.
    if (!hasHeader(request.headers, "Expect"))
        m_headers = append(m_headers, "Expect:");
    if (withBody && !hasHeader(request.headers, "Content-Type"))
        m_headers = append(m_headers, "Content-Type:");
    LUMATRA_SET(CURLOPT_HTTPHEADER, m_headers);

    if (method == "GET") {
        LUMATRA_SET(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        LUMATRA_SET(CURLOPT_NOBODY, 1L);
    } else {
        LUMATRA_SET(CURLOPT_CUSTOMREQUEST, method.constData());
    }
    if (withBody) {
        LUMATRA_SET(CURLOPT_POST, 1L);
        LUMATRA_SET(CURLOPT_POSTFIELDSIZE_LARGE,
                    static_cast<curl_off_t>(request.body ? request.body->size() : 0));
        LUMATRA_SET(CURLOPT_READFUNCTION, &CurlTransfer::onRead);
        LUMATRA_SET(CURLOPT_READDATA, this);
        LUMATRA_SET(CURLOPT_SEEKFUNCTION, &CurlTransfer::onSeek);
        LUMATRA_SET(CURLOPT_SEEKDATA, this);
        m_progress.toSend = request.body ? request.body->size() : 0;
    }
    LUMATRA_SET(CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    LUMATRA_SET(CURLOPT_HEADERDATA, this);
    LUMATRA_SET(CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    LUMATRA_SET(CURLOPT_WRITEDATA, this);
    LUMATRA_SET(CURLOPT_NOPROGRESS, 0L);
    LUMATRA_SET(CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
    LUMATRA_SET(CURLOPT_XFERINFODATA, this);

    if (request.limits.connection.count() > 0)
        LUMATRA_SET(CURLOPT_CONNECTTIMEOUT_MS,
                    static_cast<long>(request.limits.connection.count()));

    m_proxy = proxyFor(m_address);
    // An empty proxy also keeps curl from reading the environment itself.
    LUMATRA_SET(CURLOPT_PROXY, m_proxy ? m_proxy->toUtf8().constData() : "");
    LUMATRA_SET(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (m_proxy) {
        // Whatever the proxy asks for: Basic, Digest, NTLM or Negotiate.
        LUMATRA_SET(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
#ifdef Q_OS_WIN
        // No user in the address: the user's own Windows log-in (SSPI), as
        // the browsers do for the company's proxy.
        if (!proxyCarriesUser(*m_proxy))
            LUMATRA_SET(CURLOPT_PROXYUSERPWD, ":");
#endif
    }

    // The same trust for the server and for an https:// proxy.
    switch (request.trust.mode) {
    case TlsTrust::Mode::Unverified:
        LUMATRA_SET(CURLOPT_SSL_VERIFYPEER, 0L);
        LUMATRA_SET(CURLOPT_SSL_VERIFYHOST, 0L);
        LUMATRA_SET(CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
        LUMATRA_SET(CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
        break;
    case TlsTrust::Mode::Given: {
        // Not the library's built-in places either.
        clearAuthorityPlaces(true);
        curl_blob blob{const_cast<char *>(request.trust.certificates.constData()),
                       static_cast<size_t>(request.trust.certificates.size()), CURL_BLOB_COPY};
        LUMATRA_SET(CURLOPT_CAINFO_BLOB, &blob);
        LUMATRA_SET(CURLOPT_PROXY_CAINFO_BLOB, &blob);
        break;
    }
    case TlsTrust::Mode::System: {
        const QByteArray extra = extraAuthorities();
        curl_blob blob{const_cast<char *>(extra.constData()), static_cast<size_t>(extra.size()),
                       CURL_BLOB_COPY};
        if (sharedSystemStoreAvailable()) {
            // The server's connection gets the store that the process read
            // once, instead of curl reading the bundle for each connection.
            clearAuthorityPlaces(false);
            LUMATRA_SET(CURLOPT_SSL_CTX_FUNCTION, &useSharedSystemStore);
        } else if (!extra.isEmpty()) {
            LUMATRA_SET(CURLOPT_CAINFO_BLOB, &blob);
        }
        // An https:// proxy is rare enough to be verified as curl reads it.
        if (!extra.isEmpty())
            LUMATRA_SET(CURLOPT_PROXY_CAINFO_BLOB, &blob);
        break;
    }
    }
#ifdef Q_OS_WIN
    // Schannel fails a certificate whose revocation it cannot look up (no
    // distribution point, or a network that blocks it); a revoked one still
    // fails.
    LUMATRA_SET(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    LUMATRA_SET(CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
}

#undef LUMATRA_SET

void CurlTransfer::clearAuthorityPlaces(bool proxyToo)
{
    // A TLS backend without such a place (Schannel has no CA path) has
    // nothing to clear.
    for (const auto &[option, name, forProxy] :
         {std::tuple{CURLOPT_CAINFO, "CURLOPT_CAINFO", false},
          {CURLOPT_CAPATH, "CURLOPT_CAPATH", false},
          {CURLOPT_PROXY_CAINFO, "CURLOPT_PROXY_CAINFO", true},
          {CURLOPT_PROXY_CAPATH, "CURLOPT_PROXY_CAPATH", true}}) {
        if (forProxy && !proxyToo)
            continue;
        const CURLcode result =
            curl().easy_setopt(m_easy, option, static_cast<const char *>(nullptr));
        if (result != CURLE_NOT_BUILT_IN)
            refused(name, result);
    }
}

CurlTransfer::~CurlTransfer()
{
    curl().easy_cleanup(m_easy);
    curl().slist_free_all(m_headers);
}

size_t CurlTransfer::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *const transfer = static_cast<CurlTransfer *>(self);
    const size_t length = size * count;
    transfer->m_moved();
    try {
        transfer->header(QByteArray(data, static_cast<qsizetype>(length)));
    } catch (...) {
        transfer->m_thrown = std::current_exception();
        return 0;
    }
    return length;
}

void CurlTransfer::header(const QByteArray &line)
{
    if (m_headDone)
        return; // trailers
    if (line.startsWith("HTTP/")) {
        // A new head: the first, or the final one after "100 Continue".
        const QList<QByteArray> parts = line.trimmed().split(' ');
        m_response.httpVersion = parts.at(0).mid(5);
        m_response.statusCode = parts.size() > 1 ? parts.at(1).toInt() : 0;
        const qsizetype reason = line.indexOf(' ', line.indexOf(' ') + 1);
        m_response.reasonPhrase = reason < 0 ? QByteArray() : line.mid(reason + 1).trimmed();
        m_response.headers.clear();
        return;
    }
    if (line == "\r\n" || line == "\n") {
        if (m_response.statusCode >= 200 || m_response.statusCode < 100)
            headComplete();
        return;
    }
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_response.headers.isEmpty()) {
        m_response.headers.last().second += ' ' + line.trimmed();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return;
    m_response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
}

void CurlTransfer::headComplete()
{
    m_headDone = true;
    const bool repeatable = !m_request.body || m_request.body->repeatable();
    const RedirectDecision decision =
        decideRedirect(m_request.redirects, m_request.method, repeatable, m_response, m_followed);
    if (decision.follow) {
        m_next = decision.follow;
        return;
    }
    m_response.redirectRefusal = decision.refusal;
    bool known = false;
    const qint64 length = m_response.header("Content-Length").toLongLong(&known);
    m_progress.expected = known && m_request.method != "HEAD" ? length : -1;
    if (m_request.handler.head)
        m_request.handler.head(m_response);
}

size_t CurlTransfer::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *const transfer = static_cast<CurlTransfer *>(self);
    const size_t length = size * count;
    transfer->m_moved();
    if (transfer->m_next)
        return length; // the body of a redirect that is followed
    const ResponseHandler &handler = transfer->m_request.handler;
    if (!handler.data) {
        QByteArray &kept = transfer->m_response.body;
        const qint64 room = HttpResponse::keptBodyLimit - kept.size();
        if (room > 0)
            kept.append(data, std::min<qint64>(room, static_cast<qint64>(length)));
        return length;
    }
    try {
        handler.data(data, static_cast<qint64>(length));
    } catch (...) {
        transfer->m_thrown = std::current_exception();
        return 0;
    }
    return length;
}

size_t CurlTransfer::onRead(char *into, size_t size, size_t count, void *self)
{
    auto *const transfer = static_cast<CurlTransfer *>(self);
    BodySource *const body = transfer->m_request.body.get();
    if (!body)
        return 0;
    const qint64 wanted =
        std::min<qint64>(body->size() - transfer->m_bodySent, static_cast<qint64>(size * count));
    qint64 got = 0;
    try {
        got = wanted > 0 ? body->read(into, wanted) : 0;
    } catch (...) {
        transfer->m_thrown = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
    if (got < wanted) {
        transfer->m_shortBody = true;
        transfer->m_bodySent += std::max<qint64>(got, 0);
        return CURL_READFUNC_ABORT;
    }
    transfer->m_bodySent += got;
    transfer->m_moved();
    return static_cast<size_t>(got);
}

int CurlTransfer::onSeek(void *self, curl_off_t offset, int origin)
{
    // curl sends a request again from its first byte when a connection that
    // it reused turns out to be closed.
    auto *const transfer = static_cast<CurlTransfer *>(self);
    BodySource *const body = transfer->m_request.body.get();
    if (offset != 0 || origin != SEEK_SET || !body || !body->rewind())
        return CURL_SEEKFUNC_CANTSEEK;
    transfer->m_bodySent = 0;
    return CURL_SEEKFUNC_OK;
}

int CurlTransfer::onProgress(void *self, curl_off_t, curl_off_t received, curl_off_t,
                             curl_off_t sent)
{
    auto *const transfer = static_cast<CurlTransfer *>(self);
    Progress &progress = transfer->m_progress;
    if (received == progress.received && sent == progress.sent)
        return 0;
    progress.received = received;
    progress.sent = sent;
    transfer->m_moved();
    const ResponseHandler &handler = transfer->m_request.handler;
    if (transfer->m_next || !handler.progress)
        return 0;
    try {
        handler.progress(progress);
    } catch (...) {
        transfer->m_thrown = std::current_exception();
        return 1;
    }
    return 0;
}

HttpResponse CurlTransfer::outcome(CURLcode result)
{
    if (m_thrown)
        std::rethrow_exception(m_thrown);
    if (result != CURLE_OK)
        fail(result);
    return m_response;
}

void CurlTransfer::fail(CURLcode result) const
{
    if (m_shortBody)
        throw HttpError(HttpError::Failure::ShortBody,
                        QStringLiteral("The request's body ended after %1 of %2 bytes")
                            .arg(m_bodySent)
                            .arg(m_request.body->size()),
                        m_address);
    QString reason = m_error[0] != '\0' ? QString::fromUtf8(m_error).trimmed()
                                        : QString::fromUtf8(curl().easy_strerror(result));
    // curl quotes a proxy address it cannot read whole, password included.
    if (m_proxy)
        reason.replace(*m_proxy, proxyShown(*m_proxy));
    if (result == CURLE_OPERATION_TIMEDOUT)
        throw HttpError(HttpError::Failure::TimedOut, reason, m_address, shownProxy());
    // Whose certificate failed, the server's or the proxy's, curl does not
    // say: the proxy is named when there is one.
    if (isTlsFailure(result)) {
        if (m_proxy)
            reason += QStringLiteral(", through the proxy %1").arg(*shownProxy());
        throw HttpError(HttpError::Failure::Tls, reason, m_address);
    }
    if (isMalformedAnswer(result))
        throw HttpError(HttpError::Failure::MalformedAnswer, reason, m_address);
    if (m_proxy)
        reason += QStringLiteral(", through the proxy %1").arg(*shownProxy());
    throw HttpError(HttpError::Failure::Connection, reason, m_address);
}

std::optional<QString> CurlTransfer::shownProxy() const
{
    return m_proxy ? std::optional<QString>(proxyShown(*m_proxy)) : std::nullopt;
}

} // namespace lumatra_swir::http
