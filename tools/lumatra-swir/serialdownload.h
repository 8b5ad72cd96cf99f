#pragma once

#include "lumatra_swir/core/downloadresults.h"

#include <QString>
#include <QtGlobal>

#include <variant>

class LastErrorSink;

namespace lumatra_swir::serials {
class Remote;
}

// Downloads and unpacks one serial's archive through `remote`, with its
// progress bar on a terminal. Gives the installed files, or why it failed:
// the share client's exception, else the last error it logged (it tells a
// failed download only there).
std::variant<lumatra_swir::core::DownloadResults, QString>
downloadSerial(lumatra_swir::serials::Remote &remote, LastErrorSink &errors, quint64 serial);
