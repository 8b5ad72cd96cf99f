#pragma once

#include <QElapsedTimer>
#include <QString>

#include <chrono>

namespace lumatra_swir::console {

class Console;

// The progress bar of one transfer: its label, percentage, bar, bytes done and
// total, and rate, amounts scaled in steps of 1000 ("kB", "MB", ...). A total
// below 0 is not known yet: the bar shows "?" for it until it closes, when
// the bytes done are the total. Drawn on `console`'s standard error only when
// `shown`, at most ten times a second (a transfer reports every few
// kilobytes, far more often than anyone reads); a finished bar stays.
class ConsoleProgressBar
{
public:
    ConsoleProgressBar(const QString &label, qint64 total, bool shown, Console &console);
    ~ConsoleProgressBar();
    ConsoleProgressBar(const ConsoleProgressBar &) = delete;
    ConsoleProgressBar &operator=(const ConsoleProgressBar &) = delete;

    void advance(qint64 amount);
    // Draws the final state; later calls do nothing.
    void close();

    qint64 done() const { return m_done; }
    qint64 total() const { return m_total; }

    // The bar's line, at most `columns` - 1 characters wide.
    QString line(int columns) const;

    static QString render(const QString &label, qint64 done, qint64 total, double seconds,
                          int columns);
    // An amount with the unit "B" and a metric prefix: "999 B", "1.00 kB",
    // "12.5 MB", "100 GB".
    static QString scaled(double amount);

    static constexpr std::chrono::milliseconds redrawInterval{100};

private:
    QString m_label;
    qint64 m_total;
    qint64 m_done = 0;
    bool m_shown;
    bool m_closed = false;
    Console &m_console;
    QElapsedTimer m_clock;
    qint64 m_drawnAt = -1; // m_clock's milliseconds at the last drawing
};

} // namespace lumatra_swir::console
