#pragma once

#include "lumatra_swir/http/httprequest.h"
#include "lumatra_swir/http/httpresponse.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace lumatra_swir::http {

// What a request does with one answer under its redirect rule: go on to
// `follow`, or take the answer as it is (with `refusal` when the rule refused
// a redirect that it would otherwise have followed).
struct RedirectDecision
{
    std::optional<QUrl> follow;
    std::optional<QString> refusal;
};

// `answer` is the head of an answer to a request of `method` sent to
// answer.address; `followed` redirects led there. `bodyRepeatable` says
// whether the request's body (if any) can be sent again.
RedirectDecision decideRedirect(RedirectRule rule, const QByteArray &method, bool bodyRepeatable,
                                const HttpResponse &answer, int followed);

} // namespace lumatra_swir::http
