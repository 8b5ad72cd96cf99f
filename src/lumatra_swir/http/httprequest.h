#pragma once

#include "lumatra_swir/http/bodysource.h"
#include "lumatra_swir/http/headers.h"
#include "lumatra_swir/http/httpresponse.h"
#include "lumatra_swir/http/timelimits.h"

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <memory>

namespace lumatra_swir::http {

// Which redirects a request follows (at most maxRedirects of them). A
// redirect that is not followed is the answer; one that the rule refuses
// carries the reason in HttpResponse::redirectRefusal.
enum class RedirectRule
{
    // Every redirect is the answer.
    None,
    // On the same server (scheme, host, port) only, so that a token or a
    // password never leaves it, and never changing the method: GET and HEAD
    // follow 301, 302, 303, 307 and 308; other methods only 307 and 308,
    // which keep the method and body (a body read piece by piece cannot be
    // sent twice: its redirect is the answer).
    SameServer,
    // To any http or https server (the request carries no secret), but never
    // from https to plain http, where anybody on the way could answer.
    AnyServer,
};

inline constexpr int maxRedirects = 10;

// Whose certificates a TLS connection trusts.
struct TlsTrust
{
    enum class Mode
    {
        // The system's store plus the process's extra authorities (see
        // setExtraAuthorities).
        System,
        // Only the authorities in `certificates`.
        Given,
        // Nothing is verified: only where a user asked for it.
        Unverified,
    };
    Mode mode = Mode::System;
    QByteArray certificates; // PEM, for Given
};

// How far a transfer has got, in bytes; a total is -1 while unknown.
struct Progress
{
    qint64 received = 0;
    qint64 expected = -1;
    qint64 sent = 0;
    qint64 toSend = -1;
};

// What to do with an answer while it arrives. Each may throw: the exchange
// then stops and HttpSession::send() throws that exception.
struct ResponseHandler
{
    // The status line and headers of the answer (not of a redirect that is
    // followed), before any of its body.
    std::function<void(const HttpResponse &head)> head;
    // The body in pieces as they arrive; without it the body is kept in the
    // answer, up to HttpResponse::keptBodyLimit bytes.
    std::function<void(const char *data, qint64 size)> data;
    // Byte counts, called often while anything moves.
    std::function<void(const Progress &progress)> progress;
};

// One request as HttpSession sends it.
struct HttpRequest
{
    QByteArray method = "GET";
    QUrl address;
    // Sent in this order after the ones the transport adds (Host, and
    // Content-Length for a body); a Content-Length given here is left out.
    Headers headers;
    // The body, read piece by piece as it goes out; none: no body. POST,
    // PUT and PATCH always send one (an empty one when none is given).
    std::unique_ptr<BodySource> body;
    RedirectRule redirects = RedirectRule::None;
    TimeLimits limits;
    TlsTrust trust;
    ResponseHandler handler;
};

} // namespace lumatra_swir::http
