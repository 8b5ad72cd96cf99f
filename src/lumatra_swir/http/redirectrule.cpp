/*
 * Decides whether one redirect answer is followed. decideRedirect() first sorts out the answers
 * that are taken as they are, with an empty decision; each later check refuses with a text that
 * says why, and a target that passes them all is returned in follow.
 */
#include "lumatra_swir/http/redirectrule.h"

namespace lumatra_swir::http {

namespace {

int defaultPort(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool isHttp(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
}

} // namespace

RedirectDecision decideRedirect(RedirectRule rule, const QByteArray &method, bool bodyRepeatable,
                                const HttpResponse &answer, int followed)
{
    const std::optional<QUrl> next = answer.redirectTarget(answer.address);
    if (!next || rule == RedirectRule::None)
        return {};
    // Following 301, 302 or 303 with the method unchanged is what a user of
    // the method means; clients that turn them into GET lose the request.
    const bool readOnly = method == "GET" || method == "HEAD";
    const bool keepsMethod = answer.statusCode == 307 || answer.statusCode == 308;
    // A PUT answered with 307 goes on only if its body can be sent again; with 302 it ends here,
    // without a refusal.
    if (!readOnly && (!keepsMethod || !bodyRepeatable))
        return {};

    // The refusal texts quote the target, so a user name or password in it is dropped.
    const QString target = next->toString(QUrl::RemoveUserInfo);
    if (!isHttp(*next))
        return {std::nullopt,
                QStringLiteral("a redirect to %1, which is not an HTTP address").arg(target)};
    if (rule == RedirectRule::SameServer && !sameServer(answer.address, *next))
        return {
            std::nullopt,
            QStringLiteral("a redirect to another server (%1), which is not followed").arg(target)};
    if (answer.address.scheme() == QLatin1String("https") &&
        next->scheme() == QLatin1String("http"))
        return {std::nullopt,
                QStringLiteral("a redirect from https to plain http (%1), which is not followed")
                    .arg(target)};
    // With followed equal to maxRedirects the limit is used up, so this redirect is refused.
    if (followed >= maxRedirects)
        return {std::nullopt, QStringLiteral("one more redirect (to %1) after %2, which is not "
                                             "followed")
                                  .arg(target)
                                  .arg(followed)};
    return {next, std::nullopt};
}

} // namespace lumatra_swir::http
