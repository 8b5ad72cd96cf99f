/*
 * Replays console output onto a list of rows with a cursor, handling text, line moves and two
 * escape sequences. The cursor and rows persist between feed() calls, so output may be fed in
 * several pieces.
 */
#include "support/terminalscreen.h"

#include <algorithm>

namespace lumatra_swir::testsupport {

void TerminalScreen::feed(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\x1b')) {
            // Skips ESC and "[", then runs to the letter that ends the sequence: "ESC[2A" gives
            // command "A" with argument "2". Other commands are consumed without effect.
            qsizetype end = i + 2;
            while (end < text.size() && !text.at(end).isLetter())
                ++end;
            if (end == text.size())
                return;
            control(text.at(end), text.mid(i + 2, end - i - 2));
            i = end;
        } else if (c == QLatin1Char('\r')) {
            m_column = 0;
        } else if (c == QLatin1Char('\n')) {
            ++m_row;
            m_column = 0;
            line();
        } else {
            QString &current = line();
            // Pads with spaces up to the cursor; otherwise the character overwrites, so "ab\rX"
            // leaves "Xb".
            if (current.size() <= m_column)
                current.resize(m_column + 1, QLatin1Char(' '));
            current[m_column++] = c;
        }
    }
}

QStringList TerminalScreen::rows() const
{
    QStringList result = m_rows;
    while (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

QString &TerminalScreen::line()
{
    while (m_rows.size() <= m_row)
        m_rows.append(QString());
    return m_rows[m_row];
}

void TerminalScreen::control(QChar command, const QString &argument)
{
    if (command == QLatin1Char('A')) {
        // A missing count means one row, and the top row is the limit: "ESC[3A" from row 1 ends at
        // row 0. The column stays.
        m_row = std::max(0, m_row - (argument.isEmpty() ? 1 : argument.toInt()));
    } else if (command == QLatin1Char('J')) {
        line().truncate(m_column);
        while (m_rows.size() > m_row + 1)
            m_rows.removeLast();
    }
}

} // namespace lumatra_swir::testsupport
