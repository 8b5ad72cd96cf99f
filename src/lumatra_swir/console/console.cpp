/*
 * Puts lines, messages and bar updates on the terminal one at a time, under one mutex. Text that
 * arrives while bars are drawn takes three steps: erase the region, write the text, draw the
 * region again. m_drawnLines links them, telling the next erase how many lines to climb. The
 * private helpers take no lock and rely on their caller holding it.
 */
#include "lumatra_swir/console/console.h"

#include "lumatra_swir/console/consoleprogressbar.h"
#include "lumatra_swir/console/terminal.h"

#include <QMutexLocker>

namespace lumatra_swir::console {

namespace {

constexpr int defaultColumns = 80;

} // namespace

Console &Console::standard()
{
    static Console console(
        [](const QByteArray &bytes) {
            if (terminal::hasStandardOutput())
                terminal::write(terminal::Stream::Output, bytes);
        },
        [](const QByteArray &bytes) { terminal::write(terminal::Stream::Error, bytes); },
        [] {
            // Asked once per process, while the width is asked anew for each drawing, so a resized
            // terminal gets lines that fit.
            static const bool cursorMoves = terminal::standardErrorTakesCursorMoves();
            return cursorMoves;
        },
        [] { return terminal::standardErrorColumns(); });
    return console;
}

Console::Console(Sink out, Sink err, std::function<bool()> cursorMoves,
                 std::function<int()> columns)
    : m_out(std::move(out)), m_err(std::move(err)), m_cursorMoves(std::move(cursorMoves)),
      m_columns(std::move(columns))
{}

void Console::printLine(const QString &line)
{
    const QMutexLocker lock(&m_mutex);
    // Two sinks are involved, so this takes three writes: the erase must arrive before the line,
    // the redraw after it.
    if (m_drawnLines > 0) {
        m_err(eraseRegion());
        m_out(line.toUtf8() + '\n');
        m_err(drawRegion());
    } else {
        m_out(line.toUtf8() + '\n');
    }
}

void Console::printMessage(const QString &message)
{
    QString text = message;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    const QMutexLocker lock(&m_mutex);
    if (m_drawnLines == 0) {
        m_err(text.toUtf8() + '\n');
        return;
    }
    QByteArray bytes = eraseRegion();
    bytes += text.toUtf8() + '\n';
    bytes += drawRegion();
    m_err(bytes);
}

void Console::addBar(const ConsoleProgressBar *bar)
{
    const QMutexLocker lock(&m_mutex);
    m_bars.append(bar);
    if (m_cursorMoves())
        redraw();
}

void Console::barChanged(const ConsoleProgressBar *bar)
{
    const QMutexLocker lock(&m_mutex);
    if (m_bars.contains(bar) && m_cursorMoves())
        redraw();
}

void Console::finishBar(const ConsoleProgressBar *bar)
{
    const QMutexLocker lock(&m_mutex);
    // Removed before drawing, so that drawRegion() leaves this bar out; a bar not in the list is
    // ignored.
    if (!m_bars.removeOne(bar))
        return;
    const QByteArray finalLine = bar->line(width()).toUtf8() + '\n';
    if (m_cursorMoves()) {
        QByteArray bytes = eraseRegion();
        bytes += finalLine;
        bytes += drawRegion();
        m_err(bytes);
    } else
        m_err(finalLine);
}

void Console::redraw()
{
    QByteArray bytes = eraseRegion();
    bytes += drawRegion();
    m_err(bytes);
}

int Console::width() const
{
    const int columns = m_columns();
    return columns > 0 ? columns : defaultColumns;
}

QByteArray Console::eraseRegion()
{
    QByteArray bytes;
    // With three lines drawn: back to the first column, up three, clear to the end of the screen.
    // Nothing drawn gives no bytes, because terminals commonly treat a count of 0 as 1.
    if (m_drawnLines > 0)
        bytes = "\r\x1b[" + QByteArray::number(m_drawnLines) + "A\x1b[J";
    m_drawnLines = 0;
    return bytes;
}

QByteArray Console::drawRegion()
{
    QByteArray bytes;
    const int columns = width();
    for (const ConsoleProgressBar *bar : std::as_const(m_bars))
        bytes += bar->line(columns).toUtf8() + '\n';
    // Equals the terminal lines used only while no bar wraps, which is why bar lines stay narrower
    // than the terminal.
    m_drawnLines = static_cast<int>(m_bars.size());
    return bytes;
}

} // namespace lumatra_swir::console
