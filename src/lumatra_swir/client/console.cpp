/*
 * Keeps a block of progress bars at the bottom of the error stream while ordinary lines scroll
 * above it on the output stream. Each change erases the block, writes what should stay and draws
 * the remaining bars again. One mutex covers the bar list and the count of drawn lines; the
 * private helpers rely on their callers holding it.
 */
#include "lumatra_swir/client/console.h"

#include "lumatra_swir/client/consoleprogressbar.h"
#include "lumatra_swir/client/terminal.h"

#include <QMutexLocker>

namespace lumatra_swir::client {

namespace {

constexpr int defaultColumns = 80;

Console *testInstance = nullptr;

} // namespace

Console &Console::instance()
{
    if (testInstance)
        return *testInstance;
    // Built on first use, and not at all while a test instance is set.
    static Console console(
        [](const QByteArray &bytes) {
            if (terminal::hasStandardOutput())
                terminal::write(terminal::Stream::Output, bytes);
        },
        [](const QByteArray &bytes) { terminal::write(terminal::Stream::Error, bytes); },
        [] {
            static const bool cursorMoves = terminal::standardErrorTakesCursorMoves();
            return cursorMoves;
        },
        [] { return terminal::standardErrorColumns(); });
    return console;
}

void Console::setInstanceForTesting(Console *console)
{
    testInstance = console;
}

Console::Console(Sink out, Sink err, std::function<bool()> cursorMoves,
                 std::function<int()> columns)
    : _out(std::move(out)), _err(std::move(err)), _cursorMoves(std::move(cursorMoves)),
      _columns(std::move(columns))
{}

void Console::printLine(const QString &line)
{
    const QMutexLocker lock(&_mutex);
    // Lines are drawn only where the cursor can move, so a positive count is enough to allow
    // erasing.
    if (_drawnLines > 0) {
        _err(eraseRegion());
        _out(line.toUtf8() + '\n');
        _err(drawRegion());
    } else {
        _out(line.toUtf8() + '\n');
    }
}

void Console::addBar(const ConsoleProgressBar *bar)
{
    const QMutexLocker lock(&_mutex);
    // The pointer is used at every redraw, so the bar must stay alive until finishBar removes it.
    _bars.append(bar);
    if (_cursorMoves())
        redraw();
}

void Console::barChanged(const ConsoleProgressBar *bar)
{
    const QMutexLocker lock(&_mutex);
    if (_bars.contains(bar) && _cursorMoves())
        redraw();
}

void Console::finishBar(const ConsoleProgressBar *bar)
{
    const QMutexLocker lock(&_mutex);
    if (!_bars.removeOne(bar))
        return;
    // The bar has already left the list, so its last line stays above the redrawn block for good.
    const QByteArray finalLine = bar->line(width()).toUtf8() + '\n';
    if (_cursorMoves()) {
        QByteArray bytes = eraseRegion();
        bytes += finalLine;
        bytes += drawRegion();
        _err(bytes);
    } else
        _err(finalLine);
}

void Console::redraw()
{
    QByteArray bytes = eraseRegion();
    bytes += drawRegion();
    _err(bytes);
}

int Console::width() const
{
    const int columns = _columns();
    return columns > 0 ? columns : defaultColumns;
}

QByteArray Console::eraseRegion()
{
    QByteArray bytes;
    // The cursor rests below the block. For three bars this returns to column one, moves up three
    // lines and clears to the end of the screen.
    if (_drawnLines > 0)
        bytes = "\r\x1b[" + QByteArray::number(_drawnLines) + "A\x1b[J";
    _drawnLines = 0;
    return bytes;
}

QByteArray Console::drawRegion()
{
    QByteArray bytes;
    const int columns = width();
    for (const ConsoleProgressBar *bar : std::as_const(_bars))
        bytes += bar->line(columns).toUtf8() + '\n';
    _drawnLines = static_cast<int>(_bars.size());
    return bytes;
}

} // namespace lumatra_swir::client
