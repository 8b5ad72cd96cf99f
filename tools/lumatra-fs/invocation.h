#pragma once

#include "lumatra_swir/console/usageerror.h"

#include <QString>
#include <QStringList>

// What the command line asks lumatra-fs to do.
struct Invocation
{
    enum class Command
    {
        Upload,
        Download,
        Delete,
        Exists,
        Help,
        Version
    };

    Command command = Command::Help;
    QString text; // help, version: what the program prints
    QString host;
    QString user;
    bool insecure = false;
    QString certFile;
    QStringList operands; // the command's own arguments, in order
    bool override = false;
    bool continuePartial = false; // download --continue
    int concurrent = 10;

    // Reads `arguments` (program name first); the host falls back to
    // `environmentHost`. Throws UsageError for anything wrong.
    static Invocation parse(const QStringList &arguments, const QString &environmentHost);

    using UsageError = lumatra_swir::console::UsageError;
};
