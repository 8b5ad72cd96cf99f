/*
 * Screens the characters first, then leaves the range to QIntValidator.
 */
#include "lumatra_swir/gui/serialvalidator.h"

#include <algorithm>

namespace lumatra_swir::gui {

SerialValidator::SerialValidator(QObject *parent) : QIntValidator(1, 99999999, parent) {}

QValidator::State SerialValidator::validate(QString &input, int &pos) const
{
    const bool digitsOnly = std::all_of(input.cbegin(), input.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    // An empty text passes this test, so the field can be cleared.
    if (!digitsOnly)
        return Invalid;
    return QIntValidator::validate(input, pos);
}

} // namespace lumatra_swir::gui
