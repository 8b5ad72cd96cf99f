/*
 * Turns values into log text by building a list of finished pieces and joining them with ", "
 * inside the right brackets. The two list() overloads, map() and json() share quoted() for texts,
 * and json() calls itself for nested arrays and objects. Nothing is kept between calls.
 */
#include "lumatra_swir/core/render.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace lumatra_swir::core::render {

QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString list(const QList<quint64> &serials)
{
    QStringList items;
    items.reserve(serials.size());
    for (const quint64 serial : serials)
        items.append(QString::number(serial));
    return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString list(const QStringList &texts)
{
    QStringList items;
    items.reserve(texts.size());
    for (const QString &text : texts)
        items.append(quoted(text));
    return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString map(const DownloadResults &results)
{
    QStringList items;
    for (const auto &[serial, names] : results.entries())
        items.append(QString::number(serial) + QLatin1String(": ") + list(names));
    return QLatin1Char('{') + items.join(QLatin1String(", ")) + QLatin1Char('}');
}

QString boolean(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString json(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("None");
    case QJsonValue::Bool:
        return boolean(value.toBool());
    case QJsonValue::Double: {
        const double number = value.toDouble();
        double whole = 0;
        // Infinity has no fraction either, so the size test also keeps it from the cast; below
        // 2^53 the cast to qint64 is exact. 3.0 gives 3, while 2.5 goes on to the line below.
        if (std::modf(number, &whole) == 0.0 && std::fabs(number) < 9.007199254740992e15)
            return QString::number(static_cast<qint64>(number));
        // 17 significant digits are enough to tell any two doubles apart, so 0.1 reads
        // 0.10000000000000001.
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::String:
        return quoted(value.toString());
    case QJsonValue::Array: {
        QStringList items;
        const QJsonArray array = value.toArray();
        for (const QJsonValue &item : array)
            items.append(json(item));
        return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case QJsonValue::Object: {
        QStringList items;
        // Both iterators must come from one object, and toObject() returns a new one at each call.
        // Entries come out sorted by key.
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            items.append(quoted(it.key()) + QLatin1String(": ") + json(it.value()));
        return QLatin1Char('{') + items.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    }
    return {};
}

} // namespace lumatra_swir::core::render
