#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// A correction-data archive on a local disk, as `fetch` leaves it.
struct LocalArchive
{
    quint64 serial = 0;
    QString path;
};

// The archives that `paths` name: files named <serial>.zip (the share's
// names, read strictly), and the files of that name directly inside a named
// folder, in name order. Throws Invocation::UsageError for a path that is
// neither, or a folder that holds none.
QList<LocalArchive> localArchives(const QStringList &paths);
