#pragma once

#include <QList>
#include <QtGlobal>

namespace lumatra_swir::serials {
class Remote;
}

// lumatra-swir install: downloads and installs the correction data of
// `serials`, or of every connected camera when it is empty, one after
// another as the window's download task does, with one result line per serial
// on standard output. Throws CommandError when any serial was not installed
// (after its line) or there was nothing to install.
void install(lumatra_swir::serials::Remote &remote, QList<quint64> serials);
