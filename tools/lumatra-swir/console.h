#pragma once

#include <QString>

// The program's lines on the standard streams, as UTF-8, each flushed at once
// so that a script reading them sees every result as it comes.
namespace console {

// One line on standard output.
void say(const QString &line);
// One line on standard error, after "lumatra-swir: ".
void complain(const QString &message);

} // namespace console
