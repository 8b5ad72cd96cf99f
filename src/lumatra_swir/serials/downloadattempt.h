#pragma once

#include "lumatra_swir/core/downloadresults.h"

#include <QString>
#include <QtGlobal>

#include <variant>

namespace lumatra_swir::serials {

class Remote;

// One serial's download and installation through `remote`: the installed
// files, or why not, in the words the window's row and `lumatra-swir
// install` both show (the error's text, or the reason the client keeps for a
// download without a result). A thrown error is logged at ERROR as
// "Connection issue: <reason>"; nothing is thrown.
std::variant<core::DownloadResults, QString> attemptDownload(Remote &remote, quint64 serial);

} // namespace lumatra_swir::serials
