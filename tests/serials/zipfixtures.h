#pragma once

// The archives make_zip_fixtures.py writes at build time.

#include <QString>

inline QString fixture(const QString &name)
{
    return QStringLiteral(LUMATRA_ZIP_FIXTURES "/") + name;
}
