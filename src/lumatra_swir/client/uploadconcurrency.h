#pragma once

#include <QString>

namespace lumatra_swir::client {

// The most uploads that may run at once in this process, and why. Each upload
// holds a socket and a file open; more at once than the process may open
// fails with "Out of resources" half-way through a folder. Each platform has
// its own implementation file (uploadconcurrency_posix.cpp: from the open-file
// limit; uploadconcurrency_windows.cpp: a fixed ceiling).
struct UploadConcurrency
{
    int most = 1;
    QString reason; // e.g. "the process may open 64 files at once"
};

UploadConcurrency uploadConcurrency();

} // namespace lumatra_swir::client
