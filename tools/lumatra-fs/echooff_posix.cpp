#include "echooff.h"

#include "lumatra_swir/console/terminal.h"

#include <array>
#include <csignal>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace terminal = lumatra_swir::console::terminal;

// The terminal's settings before the prompt, for the signal handler: a
// Ctrl-C (or another ending signal) during the prompt must not leave the
// terminal without echo.
termios savedTerminal{};

// The signals that end the process while it waits for the password.
constexpr std::array endingSignals{SIGINT, SIGTERM, SIGQUIT, SIGHUP};
std::array<struct sigaction, endingSignals.size()> previousActions{};
std::array<bool, endingSignals.size()> handled{};

void restoreEchoAndEnd(int signalNumber)
{
    // Only async-signal-safe calls here.
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    // The Enter key was never pressed: end the prompt's line.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        if (endingSignals[i] == signalNumber)
            ::sigaction(signalNumber, &previousActions[i], nullptr);
    }
    // Blocked until this handler returns; then it takes its earlier course.
    ::raise(signalNumber);
}

} // namespace

// Also restores the echo when an ending signal arrives in between.
EchoOff::EchoOff()
{
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return;
    // The handlers come first, so the echo is never off without them.
    struct sigaction action
    {};
    action.sa_handler = restoreEchoAndEnd;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        struct sigaction previous
        {};
        // A signal that the process ignores (started with nohup, say)
        // stays ignored.
        if (::sigaction(endingSignals[i], nullptr, &previous) != 0 ||
            previous.sa_handler == SIG_IGN)
            continue;
        handled[i] = ::sigaction(endingSignals[i], &action, &previousActions[i]) == 0;
    }
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    m_active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

EchoOff::~EchoOff()
{
    if (m_active) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        // The Enter key was not echoed either.
        terminal::write(terminal::Stream::Error, "\n");
    }
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        if (handled[i])
            ::sigaction(endingSignals[i], &previousActions[i], nullptr);
        handled[i] = false;
    }
}
