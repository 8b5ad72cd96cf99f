#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// lumatra-swir fetch: downloads the archives <serial>.zip of `serials` into
// `folder` without installing them, for install-from on a PC without
// internet. Each is checked by unpacking it once, with the installer's own
// checks, into a scratch folder; only an archive that passed appears in
// `folder`, whole. One result line per serial on standard output; throws
// CommandError when any was not fetched (after its line).
void fetch(const QList<quint64> &serials, const QString &folder);
