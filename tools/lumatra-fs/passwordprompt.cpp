/*
 * Writes the prompt to standard error as UTF-8, then reads one line while EchoOff lives.
 */
#include "passwordprompt.h"

#include "echooff.h"

#include "lumatra_swir/console/terminal.h"

namespace terminal = lumatra_swir::console::terminal;

QString readPasswordWithoutEcho(const QString &prompt)
{
    terminal::write(terminal::Stream::Error, prompt.toUtf8());
    const EchoOff echoOff;
    return terminal::readLine();
}
