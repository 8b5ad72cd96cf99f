#pragma once

#include "lumatra_swir/console/usageerror.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What the command line asks lumatra-swir to do.
struct Invocation
{
    enum class Command
    {
        Scan,
        Install,
        InstallFrom,
        Fetch,
        Help,
        Version
    };

    Command command = Command::Help;
    QString text;           // help, version: what the program prints
    QList<quint64> serials; // install, fetch: the serials named, in order, without repeats
    QString folder;         // fetch: --to
    QStringList paths;      // install-from: the archives and folders named, in order

    // Reads `arguments` (program path first). Throws UsageError for anything
    // wrong.
    static Invocation parse(const QStringList &arguments);

    using UsageError = lumatra_swir::console::UsageError;
};
