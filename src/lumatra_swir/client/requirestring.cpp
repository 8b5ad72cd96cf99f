/*
 * Only presence is checked here: a caller that needs text must test the trimmed result for
 * emptiness itself.
 */
#include "lumatra_swir/client/requirestring.h"

#include "lumatra_swir/client/errors.h"

namespace lumatra_swir::client {

QString require_string(const std::optional<QString> &value, const QString &name)
{
    if (!value)
        throw InvalidArgumentError(QStringLiteral("the %1 is required").arg(name));
    return value->trimmed();
}

} // namespace lumatra_swir::client
