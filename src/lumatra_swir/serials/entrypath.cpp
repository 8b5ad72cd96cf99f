/*
 * Reduces an entry's name to plain components: separators are unified, the drive is cut off, then
 * each part is filtered and cleaned. The order matters, as driveLength() looks for "/" only.
 * "C:\a\..\b?.txt." gives "a" and "b_.txt": the ".." is dropped, not resolved against "a".
 */
#include "lumatra_swir/serials/entrypath.h"

namespace lumatra_swir::serials {

namespace {

// What a Windows path would call its drive: "C:" or "//server/share"
// (separators already turned into "/"). Returns its length, 0 for none.
qsizetype driveLength(const QString &path)
{
    // "//srv/share/a" gives 11, the index of the slash before "a". Without a share, as in "//srv",
    // nothing is cut and "srv" stays an ordinary component.
    if (path.startsWith(QLatin1String("//")) && !path.startsWith(QLatin1String("///"))) {
        const qsizetype server = path.indexOf(QLatin1Char('/'), 2);
        if (server < 0)
            return 0;
        const qsizetype share = path.indexOf(QLatin1Char('/'), server + 1);
        if (share == server + 1)
            return 0;
        return share < 0 ? path.size() : share;
    }
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter() &&
        path.at(0).unicode() < 0x80)
        return 2;
    return 0;
}

} // namespace

QStringList entryPathComponents(const QString &name)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    path.remove(0, driveLength(path));

    static const QString reserved = QStringLiteral(":<>|\"?*");
    QStringList components;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        QString component = part;
        for (QChar &c : component) {
            if (reserved.contains(c))
                c = QLatin1Char('_');
        }
        // Parts such as "..." pass the test for "." and ".." above; trimming empties them, so they
        // are dropped here.
        qsizetype keep = component.size();
        while (keep > 0 && (component.at(keep - 1) == QLatin1Char('.') ||
                            component.at(keep - 1) == QLatin1Char(' ')))
            --keep;
        component.truncate(keep);
        if (!component.isEmpty())
            components.append(component);
    }
    return components;
}

} // namespace lumatra_swir::serials
