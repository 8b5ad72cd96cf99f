#pragma once

#include "localarchives.h"

#include <QList>

// lumatra-swir install-from: installs local archives into the
// correction-data folder with the window's installer (serials::unzip: names
// cleaned, each archive as a set or not at all, under the serial's lock),
// without any network. One result line per archive on standard output; throws
// CommandError when any was not installed (after its line).
void installFrom(const QList<LocalArchive> &archives);
