#pragma once

#include "lumatra_swir/client/sendrequest.h"
#include "lumatra_swir/http/httprequest.h"
#include "lumatra_swir/http/sessionpool.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

namespace lumatra_swir::console {
class Console;
} // namespace lumatra_swir::console

namespace lumatra_swir::client {

// The tus exchange that uploads one local file: a creation request, then the
// file's bytes in chunks of 10 MiB, strictly one after another, all in one
// HTTP session (which keeps its connection between them), taken from
// `sessions` and given back there when the file is up. Holds copies of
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
    // Where the session comes from; a session of its own when null.
    std::shared_ptr<http::SessionPool> sessions;

    static QCoro::Task<> run(UploadJob job);
};

} // namespace lumatra_swir::client
