/*
 * Finds the machine's data folder and builds paths below it. The environment is searched first, a
 * fixed folder per platform is the fallback, and the result tells which one was used. Paths are
 * joined as plain text: they are neither normalised nor checked for existence.
 */
#include "lumatra_swir/core/datadirectory.h"

#include <QProcessEnvironment>

namespace lumatra_swir::core {

namespace {
#ifdef Q_OS_WIN
constexpr auto fallbackDirectory = "C:\\ProgramData";
#else
constexpr auto fallbackDirectory = "/var/lib";
#endif
} // namespace

DataDirectory dataDirectory()
{
    // Read afresh each time: the environment is the only configuration there is.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList keys = environment.keys();
    for (const QString &key : keys) {
        // Where several names differ only in case, the first one listed wins.
        if (key.compare(QLatin1String("ProgramData"), Qt::CaseInsensitive) == 0)
            return {environment.value(key), false};
    }
    return {QString::fromLatin1(fallbackDirectory), true};
}

QChar pathSeparator()
{
#ifdef Q_OS_WIN
    return QLatin1Char('\\');
#else
    return QLatin1Char('/');
#endif
}

QString joinPath(const QString &base, const QStringList &components)
{
#ifdef Q_OS_WIN
    // Windows takes either; a ProgramData ending in "/" is still a folder.
    return joinPath(base, components, pathSeparator(), u"\\/");
#else
    return joinPath(base, components, pathSeparator(), u"/");
#endif
}

QString joinPath(const QString &base, const QStringList &components, QChar separator,
                 QStringView separators)
{
    QString joined = base;
    for (const QString &component : components) {
        // Tests the text built so far, so a component's own trailing separator counts too: "/data"
        // with "a/" and "b" gives "/data/a/b". A leading one is not removed: "/a" would give
        // "/data//a".
        if (!joined.isEmpty() && !separators.contains(joined.back()))
            joined += separator;
        joined += component;
    }
    return joined;
}

QString correctionDataDirectory(const QString &dataDirectory)
{
    return joinPath(dataDirectory, {QStringLiteral("olvix"), QStringLiteral("genicam"),
                                    QStringLiteral("correction_data")});
}

} // namespace lumatra_swir::core
