#pragma once

#include "lumatra_swir/client/sendrequest.h"
#include "lumatra_swir/http/httprequest.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace lumatra_swir::console {
class Console;
} // namespace lumatra_swir::console

namespace lumatra_swir::client {

// The tus exchange that uploads one local file: a creation request, then the
// file's bytes in chunks of 10 MiB, strictly one after another, all in one
// HTTP session (which keeps its connection between them). Holds copies of
// everything it needs but the console, so it may outlive the client that
// made it.
class UploadJob
{
public:
    static constexpr qint64 chunkSize = 10 * 1024 * 1024;

    QString localPath;
    QString remotePath; // as the user sees it, for messages
    QUrl address;       // the resource address, without query
    Headers headers;    // the standard request headers
    http::TlsTrust trust;
    // No whole limit by default: a large file on a slow line takes its time;
    // the inactivity limit still ends an upload that no longer moves.
    TimeLimits limits;
    bool override = false;
    // Takes the bar and the line of completion; must outlive the upload.
    console::Console *console = nullptr;

    static QCoro::Task<> run(UploadJob job);
};

} // namespace lumatra_swir::client
