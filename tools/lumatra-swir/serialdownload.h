#pragma once

#include "lumatra_swir/core/downloadresults.h"

#include <QString>
#include <QtGlobal>

#include <variant>

namespace lumatra_swir::serials {
class Remote;
}

// Downloads and unpacks one serial's archive through `remote`, with its
// progress bar on a terminal. Gives the installed files, or why it failed:
// the share client's exception, else the reason it keeps for a download
// without a result.
std::variant<lumatra_swir::core::DownloadResults, QString>
downloadSerial(lumatra_swir::serials::Remote &remote, quint64 serial);
