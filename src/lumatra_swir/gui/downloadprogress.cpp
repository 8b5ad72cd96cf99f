#include "lumatra_swir/gui/downloadprogress.h"

#include <algorithm>

namespace lumatra_swir::gui {

namespace {

// The bar counts in thousandths: its value is an int, an archive may pass
// 2 GiB.
constexpr int steps = 1000;
// The rate covers this much of the recent past ...
constexpr qint64 rateWindowMs = 3000;
// ... and is shown only once the counts span this long: the first pieces of
// a transfer arrive in a burst and would give a rate far too high.
constexpr qint64 rateMinimumMs = 500;

QString mebibytes(double bytes)
{
    return QString::number(bytes / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

DownloadProgress::DownloadProgress(quint64 serial, QWidget *parent)
    : QProgressBar(parent), m_serial(serial)
{
    setRange(0, steps);
    setValue(0);
    setTextVisible(true);
    setFormat(describe(m_serial, 0, -1, std::nullopt));
    m_clock.start();
}

void DownloadProgress::setReceived(qint64 received, qint64 expected)
{
    const qint64 now = m_clock.elapsed();
    // Fewer bytes than before: the same archive is being fetched anew, and
    // the old counts would make the rate negative.
    if (!m_samples.isEmpty() && received < m_samples.last().second)
        m_samples.clear();
    m_samples.append({now, received});
    while (m_samples.size() > 2 && now - m_samples.at(1).first >= rateWindowMs)
        m_samples.removeFirst();

    if (expected > 0) {
        setRange(0, steps);
        setValue(static_cast<int>(static_cast<double>(std::min(received, expected)) * steps /
                                  static_cast<double>(expected)));
    } else if (expected == 0) {
        setRange(0, steps);
        setValue(steps);
    } else {
        // No size to measure against: the bar can only say that bytes move.
        setRange(0, 0);
    }
    // The format is shown as it stands but for %-placeholders, which the
    // text never holds: it is made of digits, letters, ".", "," and ":".
    setFormat(describe(m_serial, received, expected, rate()));
}

void DownloadProgress::setUnpacking()
{
    m_unpacking = true;
    setRange(0, 0);
    setFormat(QStringLiteral("%1: unpacking").arg(m_serial));
}

QString DownloadProgress::describe(quint64 serial, qint64 received, qint64 expected,
                                   std::optional<double> bytesPerSecond)
{
    QString text =
        QString::number(serial) + QStringLiteral(": ") + mebibytes(static_cast<double>(received));
    if (expected >= 0)
        text += QStringLiteral(" of ") + mebibytes(static_cast<double>(expected));
    text += QStringLiteral(" MiB");
    if (bytesPerSecond)
        text += QStringLiteral(", ") + mebibytes(*bytesPerSecond) + QStringLiteral(" MiB/s");
    return text;
}

std::optional<double> DownloadProgress::rate() const
{
    if (m_samples.size() < 2)
        return std::nullopt;
    const auto &[firstMs, firstBytes] = m_samples.first();
    const auto &[lastMs, lastBytes] = m_samples.last();
    if (lastMs - firstMs < rateMinimumMs)
        return std::nullopt;
    return static_cast<double>(lastBytes - firstBytes) * 1000.0 /
           static_cast<double>(lastMs - firstMs);
}

} // namespace lumatra_swir::gui
