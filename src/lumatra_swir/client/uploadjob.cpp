#include "lumatra_swir/client/uploadjob.h"

#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/client/filechunkbody.h"
#include "lumatra_swir/client/uploadsource.h"
#include "lumatra_swir/console/console.h"
#include "lumatra_swir/console/consoleprogressbar.h"
#include "lumatra_swir/console/terminal.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace lumatra_swir::client {

using namespace std::chrono_literals;
using http::HttpRequest;
using http::HttpResponse;
using http::HttpSession;
using http::Progress;

namespace {

// How often a chunk in flight redraws its bar at most: curl reports progress
// many times a second, and ten bars redrawn for each report would cost more
// than they show.
constexpr std::chrono::milliseconds barInterval = 100ms;

bool accepted(int status)
{
    return status == 200 || status == 201 || status == 204;
}

// The answer's body, or its status when the body says nothing: a message
// must never end in "failed: " alone.
QString answerText(const HttpResponse &answer)
{
    const QString body = answer.bodyText();
    if (!body.trimmed().isEmpty())
        return body;
    return QStringLiteral("%1 %2").arg(answer.statusCode).arg(answer.shownReasonPhrase());
}

Headers withExtras(Headers headers, const Headers &extras)
{
    headers += extras;
    return headers;
}

} // namespace

QCoro::Task<> UploadJob::run(UploadJob job)
{
    const bool shown = console::terminal::standardOutputIsTerminal();
    {
        // Opened before the server is asked for anything: a file that cannot
        // be read must not leave an empty remote file behind.
        UploadSource source(job.localPath);
        const qint64 size = source.size();
        const std::shared_ptr<http::SessionPool> sessions =
            job.sessions ? job.sessions : std::make_shared<http::SessionPool>();
        std::unique_ptr<HttpSession> session = sessions->take();

        QUrl creationAddress = job.address;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("override"),
                           job.override ? QStringLiteral("true") : QStringLiteral("false"));
        creationAddress.setQuery(query);
        // Servers since 2.39 refuse a creation without the upload's length.
        // Without a body given, the POST goes out with an empty one. (The
        // request is built outside the co_await: GCC 12 mishandles braced
        // temporaries in it.)
        HttpRequest creationRequest =
            clientRequest(QByteArrayLiteral("POST"), creationAddress,
                          withExtras(job.headers, {{"Content-Type", "text/plain; charset=utf-8"},
                                                   {"Upload-Length", QByteArray::number(size)}}),
                          job.limits, job.trust);
        const HttpResponse creation = co_await sendRequest(*session, std::move(creationRequest));
        if (!accepted(creation.statusCode)) {
            const QString message = QStringLiteral("Init upload failed: ") + answerText(creation);
            if (creation.statusCode == 409 && !job.override)
                throw RemoteFileExistsError(message, job.remotePath);
            throw IOError(message);
        }

        QFile &file = source.file();
        console::ConsoleProgressBar bar(job.localPath, size, shown, *job.console);

        // An empty file still gets one (empty) chunk: current servers delete
        // an upload that no chunk has finished.
        qint64 offset = 0;
        do {
            // Streamed from the file as the connection takes it: ten uploads
            // at once must not hold ten chunks.
            const qint64 wanted = std::min(chunkSize, size - offset);
            HttpRequest patchRequest = clientRequest(
                QByteArrayLiteral("PATCH"), job.address,
                withExtras(job.headers, {{"Content-Type", "application/offset+octet-stream"},
                                         {"Content-Length", QByteArray::number(wanted)},
                                         {"Upload-Offset", QByteArray::number(offset)}}),
                job.limits, job.trust);
            patchRequest.body =
                std::make_unique<FileChunkBody>(file, job.localPath, offset, wanted, size);
            // The bar moves while the chunk goes out, not once per chunk. Only
            // bytes beyond those shown count: curl sends a body again from its
            // start when a kept connection turns out to be closed.
            qint64 shownOfChunk = 0;
            QElapsedTimer sinceShown;
            sinceShown.start();
            patchRequest.handler.progress = [&bar, &shownOfChunk,
                                             &sinceShown](const Progress &progress) {
                if (progress.sent <= shownOfChunk || sinceShown.elapsed() < barInterval.count())
                    return;
                bar.advance(progress.sent - shownOfChunk);
                shownOfChunk = progress.sent;
                sinceShown.restart();
            };
            const HttpResponse patch = co_await sendRequest(*session, std::move(patchRequest));
            if (!accepted(patch.statusCode)) {
                const QString message = QStringLiteral("Chunk upload failed: ") + answerText(patch);
                // Servers before 2.39 keep an existing file at the creation;
                // the first chunk then does not fit it.
                if (patch.statusCode == 409 && offset == 0 && !job.override)
                    throw RemoteFileExistsError(message, job.remotePath);
                throw IOError(message);
            }
            offset += wanted;
            bar.advance(wanted - shownOfChunk);
        } while (offset < size);

        // The bytes sent must be the file's, not a mix of two of its states.
        source.closeAndCheck();
        bar.close();
        sessions->giveBack(std::move(session));
    }
    job.console->printLine(QStringLiteral("File upload completed"));
}

} // namespace lumatra_swir::client
