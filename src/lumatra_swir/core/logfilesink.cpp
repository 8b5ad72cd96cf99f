#include "lumatra_swir/core/logfilesink.h"

#include "lumatra_swir/error/error.h"

#include "lumatra_swir/core/appendfile.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cstdio>
#include <stdexcept>

namespace lumatra_swir::core {

LogFileSink::LogFileSink(const QString &path, LogStart start, QStringConverter::Encoding encoding)
    : m_file(path), m_encoding(encoding)
{
    // The window empties the log file at its start. Through a link that
    // would empty whatever file the link names, so a link is refused, and
    // looked at again once the file is open: the emptying comes only after
    // that, through the open file.
    const auto refuseLink = [&path] {
        const QFileInfo info(path);
        if (info.isSymbolicLink() || info.isJunction())
            throw lumatra_swir::Error(
                lumatra_swir::Error::Kind::FileSystem,
                QStringLiteral("log file %1 is a link; not followed").arg(path).toStdString());
    };
    refuseLink();
    // The program never creates its log file: one that vanished since it was
    // seen is not brought back.
    if (const QString failure = openForAppending(m_file); !failure.isEmpty())
        throw lumatra_swir::Error(
            lumatra_swir::Error::Kind::FileSystem,
            QStringLiteral("cannot open log file %1: %2").arg(path, failure).toStdString());
    refuseLink();
    if (start == LogStart::Empty) {
        if (const QString failure = emptyAppendingFile(m_file); !failure.isEmpty())
            throw lumatra_swir::Error(
                lumatra_swir::Error::Kind::FileSystem,
                QStringLiteral("cannot empty log file %1: %2").arg(path, failure).toStdString());
    }
}

void LogFileSink::sink_it_(const spdlog::details::log_msg &msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);

    // Text-mode semantics: every line break of the record becomes CR LF.
    QString line = QString::fromUtf8(formatted.data(), static_cast<qsizetype>(formatted.size()));
    line.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    line += QLatin1String("\r\n");

    // A character the code page lacks becomes the encoder's substitute ("?"):
    // the record is written all the same, since a dropped record (the
    // argument list, a path with such a character) is lost for good, and the
    // window has no standard error to say so.
    QStringEncoder encoder(m_encoding, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(line);
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        std::fprintf(stderr, "lumatra: log record dropped: %s\n", qPrintable(m_file.errorString()));
    }
}

void LogFileSink::flush_()
{
    m_file.flush();
}

} // namespace lumatra_swir::core
