#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>

namespace lumatra_swir::console {

class ConsoleProgressBar;

// A command-line program's console: printed lines on standard output, and
// messages and the progress bars of running transfers on standard error. Bars that run at the same
// time share one region at the bottom of the terminal, one line each, redrawn in place; a finished
// bar is written above that region and stays. Printed lines go above the region too, so lines and
// bars never garble each other.
class Console
{
public:
    using Sink = std::function<void(const QByteArray &)>;

    // The process's own console: standard output and standard error, which
    // are the whole process's, so there is one such console.
    static Console &standard();

    // `out` takes printed lines, `err` the bars, both as UTF-8 in whole
    // characters (the process's own console hands them to terminal::write);
    // `cursorMoves` tells whether `err` understands cursor movement
    // (otherwise a bar shows only its final line); `columns` gives the
    // terminal width (0: unknown).
    Console(Sink out, Sink err, std::function<bool()> cursorMoves, std::function<int()> columns);
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // One line on standard output; dropped when there is none.
    void printLine(const QString &line);
    // One message on standard error, without the line breaks it ended in
    // (texts from servers often carry one).
    void printMessage(const QString &message);

    void addBar(const ConsoleProgressBar *bar);
    void barChanged(const ConsoleProgressBar *bar);
    void finishBar(const ConsoleProgressBar *bar);

private:
    void redraw();
    int width() const;
    QByteArray eraseRegion();
    QByteArray drawRegion();

    Sink m_out;
    Sink m_err;
    std::function<bool()> m_cursorMoves;
    std::function<int()> m_columns;
    QMutex m_mutex;
    QList<const ConsoleProgressBar *> m_bars;
    int m_drawnLines = 0;
};

} // namespace lumatra_swir::console
