/*
 * Answers questions about a received response: headers by name, the texts to show, and where a
 * redirect leads. Headers stay a list that is scanned on each lookup, which keeps order and
 * duplicates.
 */
#include "lumatra_swir/http/httpresponse.h"

#include "lumatra_swir/http/reasonphrase.h"
#include "lumatra_swir/http/textdecoding.h"

#include <algorithm>
#include <array>

namespace lumatra_swir::http {

namespace {

bool equalNames(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

bool HttpResponse::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&name](const auto &header) { return equalNames(header.first, name); });
}

QList<QByteArray> HttpResponse::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        if (equalNames(key, name))
            values.append(value);
    }
    return values;
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (equalNames(key, name))
            return value;
    }
    // An absent header and one sent empty look alike here; hasHeader() tells them apart.
    return {};
}

QString HttpResponse::shownReasonPhrase() const
{
    return reasonPhrase.isEmpty() ? standardReasonPhrase(statusCode)
                                  : QString::fromLatin1(reasonPhrase);
}

QString HttpResponse::bodyText() const
{
    return decodeText(body, header("Content-Type"));
}

std::optional<QUrl> HttpResponse::redirectTarget(const QUrl &requestAddress) const
{
    static constexpr std::array redirects = {301, 302, 303, 307, 308};
    // Codes such as 300 and 304 give no target even when a Location is present.
    if (std::find(redirects.begin(), redirects.end(), statusCode) == redirects.end() ||
        !hasHeader("Location"))
        return std::nullopt;
    // A relative Location is completed from the request's address: for a request to /a/x, "c"
    // leads to /a/c on the same server.
    return requestAddress.resolved(QUrl::fromEncoded(header("Location")));
}

} // namespace lumatra_swir::http
