#pragma once

#include "lumatra_swir/core/downloadresults.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// How values read in log lines: lists as [123, 456], maps as
// {123: ['a', 'b']}, texts inside them in single quotes with each backslash
// doubled, JSON literals as True/False/None.
namespace lumatra_swir::core::render {

QString quoted(const QString &text);
QString list(const QList<quint64> &serials);
QString list(const QStringList &texts);
QString map(const DownloadResults &results);
QString json(const QJsonValue &value);
QString boolean(bool value);

} // namespace lumatra_swir::core::render
