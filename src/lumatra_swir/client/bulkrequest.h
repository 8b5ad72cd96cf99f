#pragma once

#include "lumatra_swir/client/httpexchange.h"
#include "lumatra_swir/core/http/httpconnection.h"

#include <QByteArray>
#include <QUrl>

#include <memory>

#include <qcoro/qcorotask.h>

namespace lumatra_swir::client {

// Sends one request of a bulk transfer on `session` (see
// core::http::HttpConnection::send). Its failures below HTTP become the
// client's errors: an unsafe header InvalidArgumentError (nothing is sent), a
// time limit TimeoutError, a body that ends before its length IOError,
// anything else NetworkError; the messages stay as the connection gives them.
// What a handler or the body throws passes unchanged.
QCoro::Task<core::http::HttpResponse>
bulkRequest(core::http::HttpConnection &session, QByteArray method, QUrl address, Headers headers,
            QByteArray body, core::http::ResponseHandler handler = {}, TimeLimits limits = {});
QCoro::Task<core::http::HttpResponse> bulkRequest(core::http::HttpConnection &session,
                                                  QByteArray method, QUrl address, Headers headers,
                                                  std::unique_ptr<core::http::BodySource> body,
                                                  core::http::ResponseHandler handler = {},
                                                  TimeLimits limits = {});

} // namespace lumatra_swir::client
