#include "console.h"

#include <cstdio>

namespace console {

namespace {

void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void say(const QString &line)
{
    write(stdout, line + QLatin1Char('\n'));
}

void complain(const QString &message)
{
    QString text = message;
    // Texts from servers often end in a line break of their own.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    write(stderr, QStringLiteral("lumatra-swir: ") + text + QLatin1Char('\n'));
}

} // namespace console
