/*
 * Turns an answer's body into text, using the first charset parameter whose name Qt can decode.
 */
#include "lumatra_swir/http/textdecoding.h"

#include <QList>
#include <QStringDecoder>

namespace lumatra_swir::http {

QString decodeText(const QByteArray &body, const QByteArray &contentType)
{
    for (const QByteArray &parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (!trimmed.toLower().startsWith("charset="))
            continue;
        QByteArray charset = trimmed.mid(8).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        // An unknown name does not end the search: a later charset parameter may still fit, and
        // UTF-8 remains as the last resort.
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

} // namespace lumatra_swir::http
