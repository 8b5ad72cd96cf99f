#pragma once

#include <QString>

// The program's lines on the standard streams, each flushed at once so that a
// script reading them sees every result as it comes. Progress bars on a
// terminal stay below them.
namespace output {

// One line on standard output.
void say(const QString &line);
// One line on standard error, after "lumatra-swir: ".
void complain(const QString &message);

} // namespace output
