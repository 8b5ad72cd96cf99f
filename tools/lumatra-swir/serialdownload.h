#pragma once

#include "lumatra_swir/core/downloadresults.h"

#include <QString>
#include <QtGlobal>

#include <variant>

namespace lumatra_swir::serials {
class Remote;
}

// Downloads and unpacks one serial's archive through `remote`, with its
// progress bar on a terminal (serials::attemptDownload, in the window's
// words for a failure).
std::variant<lumatra_swir::core::DownloadResults, QString>
downloadSerial(lumatra_swir::serials::Remote &remote, quint64 serial);
