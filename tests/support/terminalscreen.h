#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lumatra_swir::testsupport {

// Enough of a terminal to replay what the programs' console writes: UTF-8
// text, "\r", "\n", cursor up ("ESC[nA") and erase below ("ESC[J"). What is
// left on it is what a user would read.
class TerminalScreen
{
public:
    // Whole characters only.
    void feed(const QByteArray &bytes);
    // The rows on the screen, without the empty ones at the bottom.
    QStringList rows() const;

private:
    QString &line();
    void control(QChar command, const QString &argument);

    QStringList m_rows;
    int m_row = 0;
    int m_column = 0;
};

} // namespace lumatra_swir::testsupport
