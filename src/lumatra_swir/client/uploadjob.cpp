#include "lumatra_swir/client/uploadjob.h"

#include "lumatra_swir/client/bulkrequest.h"
#include "lumatra_swir/client/console.h"
#include "lumatra_swir/client/consoleprogressbar.h"
#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/client/filechunkbody.h"
#include "lumatra_swir/client/terminal.h"
#include "lumatra_swir/client/uploadsource.h"
#include "lumatra_swir/core/http/reasonphrase.h"

#include <QFile>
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

// The answer's body, or its status when the body says nothing: a message
// must never end in "failed: " alone.
QString answerText(const HttpResponse &answer)
{
    const QString body = answer.bodyText();
    if (!body.trimmed().isEmpty())
        return body;
    const QString reason = answer.reasonPhrase.isEmpty()
                               ? core::http::standardReasonPhrase(answer.statusCode)
                               : QString::fromLatin1(answer.reasonPhrase);
    return QStringLiteral("%1 %2").arg(answer.statusCode).arg(reason);
}

Headers withExtras(Headers headers, const Headers &extras)
{
    headers += extras;
    return headers;
}

} // namespace

QCoro::Task<> UploadJob::run(UploadJob job)
{
    const bool shown = terminal::standardOutputIsTerminal();
    {
        // Opened before the server is asked for anything: a file that cannot
        // be read must not leave an empty remote file behind.
        UploadSource source(job.localPath);
        const qint64 size = source.size();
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
        if (!accepted(creation.statusCode)) {
            const QString message = QStringLiteral("Init upload failed: ") + answerText(creation);
            if (creation.statusCode == 409 && !job.override)
                throw RemoteFileExistsError(message, job.remotePath);
            throw IOError(message);
        }

        QFile &file = source.file();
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
            if (!accepted(patch.statusCode)) {
                const QString message = QStringLiteral("Chunk upload failed: ") + answerText(patch);
                // Servers before 2.39 keep an existing file at the creation;
                // the first chunk then does not fit it.
                if (patch.statusCode == 409 && offset == 0 && !job.override)
                    throw RemoteFileExistsError(message, job.remotePath);
                throw IOError(message);
            }
            offset += wanted;
            bar.advance(wanted);
        } while (offset < size);

        // The bytes sent must be the file's, not a mix of two of its states.
        source.closeAndCheck();
        bar.close();
    }
    Console::instance().printLine(QStringLiteral("File upload completed"));
}

} // namespace lumatra_swir::client
