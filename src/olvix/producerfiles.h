#pragma once

#include <QString>
#include <QStringList>

namespace olvix {

// Where camera makers' drivers announce their GenTL producers: a list of
// folders in GENICAM_GENTL64_PATH (GENICAM_GENTL32_PATH for a 32-bit
// program), separated by ";" on Windows and ":" elsewhere.
QString producerPathVariable();

struct ProducerFiles
{
    // Every *.cti file of every folder, in the list's order and by name within
    // a folder; a file reached twice is listed once.
    QStringList files;
    // Listed folders that cannot be read, for the discovery log.
    QStringList unreadableFolders;
};

ProducerFiles producerFiles(const QString &searchPath);

} // namespace olvix
