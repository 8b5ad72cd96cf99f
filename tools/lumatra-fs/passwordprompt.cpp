#include "passwordprompt.h"

#include "echooff.h"

#include "lumatra_swir/client/terminal.h"

namespace terminal = lumatra_swir::client::terminal;

QString readPasswordWithoutEcho(const QString &prompt)
{
    terminal::write(terminal::Stream::Error, prompt.toUtf8());
    const EchoOff echoOff;
    return terminal::readLine();
}
