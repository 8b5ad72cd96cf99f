#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace lumatra_swir::core {

// The machine's data directory: `ProgramData`, looked up without regard to
// case. Only an unset variable falls back; a set but empty value is used as is.
struct DataDirectory
{
    QString path;
    bool isFallback = false;
};

DataDirectory dataDirectory();

// The separator that paths shown to the user and written to disk are joined
// with: a backslash on Windows, "/" elsewhere.
QChar pathSeparator();

// Joins `components` onto `base` with single separators: none is added where
// `base` already ends with one (or is empty). On Windows a backslash and "/"
// both count as separators there, elsewhere only "/".
QString joinPath(const QString &base, const QStringList &components);

// The rule behind it, for any platform: joins with `separator`, adding none
// where the text so far ends with one of `separators` (or is empty).
QString joinPath(const QString &base, const QStringList &components, QChar separator,
                 QStringView separators);

// <data>/olvix/genicam/correction_data
QString correctionDataDirectory(const QString &dataDirectory);

} // namespace lumatra_swir::core
