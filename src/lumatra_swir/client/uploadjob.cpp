#include "lumatra_swir/client/uploadjob.h"

#include "lumatra_swir/client/bulkrequest.h"
#include "lumatra_swir/client/console.h"
#include "lumatra_swir/client/consoleprogressbar.h"
#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/client/filechunkbody.h"
#include "lumatra_swir/client/terminal.h"

#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace lumatra_swir::client {

using core::http::HttpConnection;
using core::http::HttpResponse;

namespace {

bool accepted(int status)
{
    return status == 200 || status == 201 || status == 204;
}

Headers withExtras(Headers headers, const Headers &extras)
{
    headers += extras;
    return headers;
}

} // namespace

QCoro::Task<> UploadJob::run(UploadJob job)
{
    const QFileInfo info(job.localPath);
    if (!info.exists())
        throw FileNotFoundError(QStringLiteral("No such file: %1").arg(job.localPath));
    const qint64 size = info.size();
    const bool shown = terminal::standardOutputIsTerminal();

    {
        HttpConnection session(job.address, job.settings.tls);

        QUrl creationAddress = job.address;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("override"),
                           job.override ? QStringLiteral("true") : QStringLiteral("false"));
        creationAddress.setQuery(query);
        // Servers since 2.39 refuse a creation without the upload's length.
        // (Headers built outside the co_await: GCC 12 mishandles braced
        // temporaries in it.)
        const Headers creationHeaders =
            withExtras(job.headers, {{"Content-Type", "text/plain; charset=utf-8"},
                                     {"Upload-Length", QByteArray::number(size)}});
        const HttpResponse creation = co_await bulkRequest(
            session, QByteArrayLiteral("POST"), creationAddress, creationHeaders, QByteArray());
        if (!accepted(creation.statusCode))
            throw IOError(QStringLiteral("Init upload failed: ") + creation.bodyText());

        QFile file(job.localPath);
        if (!file.open(QIODevice::ReadOnly))
            throw IOError(
                QStringLiteral("Cannot open %1: %2").arg(job.localPath, file.errorString()));
        ConsoleProgressBar bar(job.localPath, size, shown);

        // An empty file still gets one (empty) chunk: current servers delete
        // an upload that no chunk has finished.
        qint64 offset = 0;
        do {
            // Streamed from the file as the socket takes it: ten uploads at
            // once must not hold ten chunks.
            const qint64 wanted = std::min(chunkSize, size - offset);
            const Headers headers =
                withExtras(job.headers, {{"Content-Type", "application/offset+octet-stream"},
                                         {"Content-Length", QByteArray::number(wanted)},
                                         {"Upload-Offset", QByteArray::number(offset)}});
            auto body = std::make_unique<FileChunkBody>(file, job.localPath, offset, wanted, size);
            const HttpResponse patch = co_await bulkRequest(session, QByteArrayLiteral("PATCH"),
                                                            job.address, headers, std::move(body));
            if (!accepted(patch.statusCode))
                throw IOError(QStringLiteral("Chunk upload failed: ") + patch.bodyText());
            offset += wanted;
            bar.advance(wanted);
        } while (offset < size);

        bar.close();
        file.close();
    }
    Console::instance().printLine(QStringLiteral("File upload completed"));
}

} // namespace lumatra_swir::client
