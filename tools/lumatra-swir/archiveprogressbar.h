#pragma once

#include "lumatra_swir/console/consoleprogressbar.h"

#include <QtGlobal>

#include <optional>

namespace lumatra_swir::serials {
class Remote;
} // namespace lumatra_swir::serials

// While it lives, shows the arrival of one serial's archive through `remote`
// as a progress bar labelled with the serial number, on a terminal only (as
// lumatra-fs shows its uploads). The bar appears with the first bytes, so a
// serial that fails before them shows none, and its last state stays on the
// screen when this ends.
class ArchiveProgressBar
{
public:
    ArchiveProgressBar(lumatra_swir::serials::Remote &remote, quint64 serial);
    ~ArchiveProgressBar();
    ArchiveProgressBar(const ArchiveProgressBar &) = delete;
    ArchiveProgressBar &operator=(const ArchiveProgressBar &) = delete;

private:
    lumatra_swir::serials::Remote &m_remote;
    std::optional<lumatra_swir::console::ConsoleProgressBar> m_bar;
};
