#pragma once

#include <QIntValidator>

namespace lumatra_swir::gui {

// The manual entry's validator: a QIntValidator for 1 to 99999999 that lets
// through ASCII digits only. The plain one also takes a sign ("+5") and the
// locale's group separators ("1,234", "1.234"), which the serial parser then
// rejects: the field would show a number that silently fails to download.
class SerialValidator : public QIntValidator
{
    Q_OBJECT

public:
    explicit SerialValidator(QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;
};

} // namespace lumatra_swir::gui
