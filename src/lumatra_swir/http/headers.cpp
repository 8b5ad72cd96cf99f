/*
 * Looks through request headers in order and describes the first name or value that holds CR, LF
 * or NUL.
 */
#include "lumatra_swir/http/headers.h"

namespace lumatra_swir::http {

namespace {

bool sendable(const QByteArray &text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

} // namespace

std::optional<QString> unsendableHeader(const Headers &headers)
{
    for (const auto &[name, value] : headers) {
        // The name is checked before the value because the value's message quotes it.
        if (!sendable(name))
            return QStringLiteral("A request header name holds a line break or NUL character");
        if (!sendable(value))
            return QStringLiteral("The request header %1 holds a line break or NUL character")
                .arg(QString::fromLatin1(name));
    }
    return std::nullopt;
}

} // namespace lumatra_swir::http
