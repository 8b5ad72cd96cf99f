/*
 * Counts the bytes of one transfer and turns them into a line of text that Console places on the
 * terminal. advance() and close() update the counters, then notify the console, which calls back
 * into line() for the current text. render() and scaled() work from their arguments alone. A bar
 * that is not shown still counts but never reaches the console.
 */
#include "lumatra_swir/console/consoleprogressbar.h"

#include "lumatra_swir/console/console.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumatra_swir::console {

namespace {

constexpr int widestBar = 30;
constexpr int narrowestBar = 5;

} // namespace

ConsoleProgressBar::ConsoleProgressBar(const QString &label, qint64 total, bool shown,
                                       Console &console)
    : m_label(label), m_total(std::max<qint64>(total, -1)), m_shown(shown), m_console(console)
{
    // Started before addBar(), which may call line() at once and so read the clock.
    m_clock.start();
    if (m_shown)
        m_console.addBar(this);
}

ConsoleProgressBar::~ConsoleProgressBar()
{
    // The console keeps a bare pointer to a shown bar until finishBar(), so it must be dropped
    // before the bar is gone.
    close();
}

void ConsoleProgressBar::advance(qint64 amount)
{
    if (m_closed)
        return;
    m_done += amount;
    if (!m_shown)
        return;
    const qint64 now = m_clock.elapsed();
    // After a drawing at 250 ms, a report at 349 ms only counts and one at 350 ms draws. The
    // initial -1 lets the first report through.
    if (m_drawnAt >= 0 && now - m_drawnAt < redrawInterval.count())
        return;
    m_drawnAt = now;
    m_console.barChanged(this);
}

void ConsoleProgressBar::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_total < 0)
        m_total = m_done;
    if (m_shown)
        m_console.finishBar(this);
}

QString ConsoleProgressBar::line(int columns) const
{
    return render(m_label, m_done, m_total, static_cast<double>(m_clock.elapsed()) / 1000.0,
                  columns);
}

QString ConsoleProgressBar::render(const QString &label, qint64 done, qint64 total, double seconds,
                                   int columns)
{
    const bool known = total >= 0;
    // A known total of 0 counts as complete, which also avoids dividing by zero.
    const double fraction =
        !known      ? 0.0
        : total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0)
                    : 1.0;
    const QString percent = known ? QStringLiteral("%1%").arg(static_cast<int>(fraction * 100.0), 3)
                                  : QStringLiteral("  ?%");
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    const QString amounts =
        QStringLiteral(" %1/%2 %3/s")
            .arg(scaled(static_cast<double>(done)),
                 known ? scaled(static_cast<double>(total)) : QStringLiteral("?"), scaled(rate));

    const int room = std::max(columns - 1, 1);
    // label + ": " + percent + "|" + bar + "|" + amounts
    const int fixed = static_cast<int>(percent.size() + amounts.size()) + 4;
    int barWidth = std::min(widestBar, room - fixed - static_cast<int>(label.size()));
    QString shownLabel = label;
    // With 80 columns and 34 fixed characters, 45 remain for label and bar. A label of 10 leaves
    // the full 30; one of 50 does not fit, so the bar takes 30 and the label becomes "..." plus
    // its last 12 characters.
    if (barWidth < narrowestBar) {
        barWidth = std::min(widestBar, std::max(0, room - fixed - 4));
        if (barWidth < narrowestBar)
            barWidth = 0;
        const int labelRoom = std::max(0, room - fixed - barWidth);
        if (shownLabel.size() > labelRoom)
            shownLabel = labelRoom > 3 ? QStringLiteral("...") + label.right(labelRoom - 3)
                                       : label.right(labelRoom);
    }
    // Rounded down, so the bar fills up only at the full amount: 99% of 30 gives 29.
    const int filled = static_cast<int>(std::floor(fraction * barWidth));
    const QString bar =
        QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char('.'));
    QString text = QStringLiteral("%1: %2|%3|%4").arg(shownLabel, percent, bar, amounts);
    if (text.size() > room)
        text.truncate(room);
    return text;
}

QString ConsoleProgressBar::scaled(double amount)
{
    static constexpr std::array<const char *, 9> prefixes = {"",  "k", "M", "G", "T",
                                                             "P", "E", "Z", "Y"};
    // The limits sit where rounding would add a digit: 999.5 becomes "1.00 kB" and 9996 becomes
    // "10.0 kB", not "10.00 kB".
    if (std::abs(amount) < 999.5)
        return QStringLiteral("%1 B").arg(amount, 0, 'f', 0);
    for (std::size_t i = 1; i < prefixes.size(); ++i) {
        amount /= 1000.0;
        const double size = std::abs(amount);
        if (size < 9.995)
            return QStringLiteral("%1 %2B").arg(amount, 0, 'f', 2).arg(QLatin1String(prefixes[i]));
        if (size < 99.95)
            return QStringLiteral("%1 %2B").arg(amount, 0, 'f', 1).arg(QLatin1String(prefixes[i]));
        if (size < 999.5 || i + 1 == prefixes.size())
            return QStringLiteral("%1 %2B").arg(amount, 0, 'f', 0).arg(QLatin1String(prefixes[i]));
    }
    return {};
}

} // namespace lumatra_swir::console
