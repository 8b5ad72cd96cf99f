#pragma once

#include "lumatra_swir/http/headers.h"
#include "lumatra_swir/http/httprequest.h"
#include "lumatra_swir/http/httpresponse.h"
#include "lumatra_swir/http/httpsession.h"
#include "lumatra_swir/http/timelimits.h"

#include <qcoro/qcorotask.h>

namespace lumatra_swir::client {

using http::Headers;
using http::TimeLimits;

// A request of the client. Its redirects are followed on the same server only:
// the token and the password must not go anywhere else.
http::HttpRequest clientRequest(const QByteArray &method, const QUrl &address, Headers headers,
                                TimeLimits limits, http::TlsTrust trust);

// Sends `request` on `session` (see http::HttpSession::send). Its
// failures below HTTP become the client's errors: an unsafe header
// InvalidArgumentError (nothing is sent), a time limit (or nothing moving for
// the inactivity limit) TimeoutError, a body
// that ends before its length IOError, anything else NetworkError; the
// messages stay as the transport gives them. What a handler or the body
// throws passes unchanged.
QCoro::Task<http::HttpResponse> sendRequest(http::HttpSession &session, http::HttpRequest request);

// Throws HttpStatusError when `answer` has a status of 400 or higher, or is a
// redirect that its request did not follow (refused by its rule, or one that
// the method does not follow): that request was not carried out. `method` is
// the request's; for methods other than GET and HEAD any 3xx answer counts.
void throwIfStatusFailed(const http::HttpResponse &answer, const QByteArray &method);

// A body handler that passes over what arrives: for requests whose status is
// all that matters, so that a large answer body is never held.
void passOver(const char *data, qint64 size);

} // namespace lumatra_swir::client
