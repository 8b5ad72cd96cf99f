/*
 * Accumulates decimal digits from left to right, giving up at the first unfit character.
 */
#include "lumatra_swir/formats/serialnumber.h"

#include <limits>

namespace lumatra_swir::formats {

std::optional<quint64> parseSerial(QStringView text)
{
    // Empty text would otherwise yield 0.
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    constexpr quint64 max = std::numeric_limits<quint64>::max();
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const quint64 digit = c.unicode() - u'0';
        // Checked before multiplying, since quint64 wraps silently: after 1844674407370955161 a 5
        // still fits, a 6 does not.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace lumatra_swir::formats
