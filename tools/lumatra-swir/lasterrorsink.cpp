/*
 * Holds the newest error text from the log until take() collects and clears it.
 */
#include "lasterrorsink.h"

#include <utility>

QString LastErrorSink::take()
{
    // base_sink already holds this mutex when it calls sink_it_.
    const std::lock_guard lock(mutex_);
    return std::exchange(m_last, QString());
}

void LastErrorSink::sink_it_(const spdlog::details::log_msg &message)
{
    if (message.level < spdlog::level::err)
        return;
    m_last =
        QString::fromUtf8(message.payload.data(), static_cast<qsizetype>(message.payload.size()));
}
