/*
 * Turns a remote's progress reports into steps of a console bar, created on the first report.
 */
#include "archiveprogressbar.h"

#include "lumatra_swir/console/console.h"
#include "lumatra_swir/console/terminal.h"
#include "lumatra_swir/serials/remote.h"

namespace console = lumatra_swir::console;

ArchiveProgressBar::ArchiveProgressBar(lumatra_swir::serials::Remote &remote, quint64 serial)
    : m_remote(remote)
{
    if (!console::terminal::standardOutputIsTerminal())
        return;
    m_remote.onProgress = [this, serial](quint64, qint64 received, qint64 expected) {
        // A resumed download starts with the bytes that were there before.
        if (!m_bar)
            m_bar.emplace(QString::number(serial), expected, true, console::Console::standard());
        // The report carries a running total: with 300 done and 500 received, the bar advances by
        // 200.
        m_bar->advance(received - m_bar->done());
    };
}

ArchiveProgressBar::~ArchiveProgressBar()
{
    // The callback captures this, so it must not outlive the object.
    m_remote.onProgress = nullptr;
}
