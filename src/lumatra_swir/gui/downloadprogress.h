#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QProgressBar>
#include <QString>

#include <optional>
#include <utility>

namespace lumatra_swir::gui {

// How far one camera's archive has come: a bar that fills while the archive
// arrives, with the amount and the rate as its text, and that turns busy
// while the archive is unpacked (unpacking reports no fraction).
class DownloadProgress : public QProgressBar
{
    Q_OBJECT

public:
    explicit DownloadProgress(quint64 serial, QWidget *parent = nullptr);

    quint64 serial() const { return m_serial; }
    bool isUnpacking() const { return m_unpacking; }

    // Bytes so far and in all (-1 while unknown); the rate is measured from
    // the counts as they arrive.
    void setReceived(qint64 received, qint64 expected);
    void setUnpacking();

    // "<serial>: 12.3 of 45.6 MiB, 8.1 MiB/s"; without "of ..." while the
    // size is unknown, without the rate until one can be measured.
    static QString describe(quint64 serial, qint64 received, qint64 expected,
                            std::optional<double> bytesPerSecond);

private:
    std::optional<double> rate() const;

    const quint64 m_serial;
    bool m_unpacking = false;
    QElapsedTimer m_clock;
    // (milliseconds on m_clock, bytes so far) of the last few seconds: the
    // rate follows the link as it is now rather than since the start.
    QList<std::pair<qint64, qint64>> m_samples;
};

} // namespace lumatra_swir::gui
