#pragma once

#include "lumatra_swir/http/headers.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace lumatra_swir::http {

// One answer of an HttpSession.
struct HttpResponse
{
    // What an answer keeps of a body that no handler takes.
    static constexpr qint64 keptBodyLimit = 1024 * 1024;

    QUrl address;           // where the request that got this answer went
    QByteArray httpVersion; // as the status line says: "1.1", "2", ...
    int statusCode = 0;
    QByteArray reasonPhrase; // as sent, possibly empty
    Headers headers;         // in order, as sent
    // Kept only without a data handler, at most keptBodyLimit bytes.
    QByteArray body;
    // For a redirect that the request's RedirectRule refused, why.
    std::optional<QString> redirectRefusal;

    bool hasHeader(const QByteArray &name) const;
    // Every header of that name (letter case ignored), in order.
    QList<QByteArray> headerValues(const QByteArray &name) const;
    // The first header of that name (letter case ignored), or an empty value.
    QByteArray header(const QByteArray &name) const;
    // `body` decoded with the character set of the Content-Type, else as UTF-8.
    QString bodyText() const;
    // The reason phrase as sent, or the standard one where the answer has
    // none (HTTP/2 sends none).
    QString shownReasonPhrase() const;
    // For a redirect (301, 302, 303, 307, 308 with a Location), where it leads,
    // resolved against `requestAddress`; none for other answers.
    std::optional<QUrl> redirectTarget(const QUrl &requestAddress) const;
};

} // namespace lumatra_swir::http
