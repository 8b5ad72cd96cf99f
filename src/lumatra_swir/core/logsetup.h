#pragma once

#include <QString>
#include <QStringList>

#include "lumatra_swir/core/logfilesink.h"

#include <spdlog/sinks/sink.h>

#include <memory>

namespace lumatra_swir::core {

// Only the first argument after the program path counts, and only exactly
// "-v" or "v".
bool verboseRequested(const QStringList &args);

// <data>/olvix/swir-calib.log, joined as plain text.
QString loggerPath(const QString &dataDirectory);

// The file handler when something exists at `path`, else a discarding one. A
// file that exists but cannot be opened never stops the program: it gets the
// discarding handler and the reason goes to standard error.
std::shared_ptr<spdlog::sinks::sink> makeLogHandler(const QString &path,
                                                    LogStart start = LogStart::Empty);

// The whole start-up sequence for logging: silences the SDK logger, sets the
// program logger to INFO, attaches the handler with its formatter, and lowers
// the level to DEBUG when the switch is given. Call once, before any thread.
// Only the window empties the log file (`start`); the command line appends.
void setUpLogging(const QStringList &args, LogStart start = LogStart::Empty);

} // namespace lumatra_swir::core
