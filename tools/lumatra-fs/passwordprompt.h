#pragma once

#include <QString>

// Shows `prompt` on standard error and reads one line from standard input;
// when standard input is a terminal the typed text is not echoed.
QString readPasswordWithoutEcho(const QString &prompt);
