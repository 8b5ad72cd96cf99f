#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Correction data as the maker publishes it: one ZIP archive per camera,
// <serial>.zip, holding <serial>_b12 and <serial>_w12.
namespace correctionarchive {

// The two entry names, in archive order.
QStringList entryNames(quint64 serial);
// What the entry `name` of `serial`'s archive holds. A later `edition` (the
// maker publishing new data for a camera) holds other bytes.
QByteArray content(quint64 serial, const QString &name, int edition = 1);
// Writes <folder>/<serial>.zip and returns its path; throws std::runtime_error.
QString write(const QString &folder, quint64 serial, int edition = 1);

} // namespace correctionarchive
