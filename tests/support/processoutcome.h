#pragma once

#include <QString>

#include <chrono>

class QProcess;

namespace lumatra_swir::testsupport {

// What a finished command-line program leaves its caller.
struct ProcessOutcome
{
    int exitCode = -1; // -1: it crashed, was killed or never started
    QString out;       // standard output, decoded as UTF-8, with LF line ends
    QString err;       // standard error, the same
};

// Waits up to `limit` for the started `process` to end, killing it then, and
// reads what it left. The programs write UTF-8 whatever the code pages;
// Windows' text mode ends their lines with CR LF.
ProcessOutcome finishedProcess(QProcess &process, std::chrono::milliseconds limit);

} // namespace lumatra_swir::testsupport
