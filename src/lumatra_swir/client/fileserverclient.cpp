#include "lumatra_swir/client/fileserverclient.h"

#include "lumatra_swir/client/certificatefile.h"
#include "lumatra_swir/client/downloadwriter.h"
#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/client/leftoutfiles.h"
#include "lumatra_swir/client/remoteaddress.h"
#include "lumatra_swir/client/treewalk.h"
#include "lumatra_swir/client/uploadbatch.h"
#include "lumatra_swir/client/uploadconcurrency.h"
#include "lumatra_swir/client/uploadjob.h"
#include "lumatra_swir/client/uploadtracker.h"
#include "lumatra_swir/console/console.h"
#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/http/bytearraybody.h"
#include "lumatra_swir/http/partialdownload.h"

#include <QDir>
#include <QFileInfo>
#include <QSslCertificate>
#include <QUrlQuery>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <memory>

namespace lumatra_swir::client {

using http::HttpRequest;
using http::HttpResponse;
using http::HttpSession;
using http::TlsTrust;

namespace {

QString withoutLeadingSlashes(QString path)
{
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

QString withoutTrailingSlashes(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The last component of a path, after its last "/" or backslash.
QString lastComponent(const QString &path)
{
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QByteArray jsonString(const QString &text)
{
    QByteArray json = "\"";
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                json +=
                    "\\u00" +
                    QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                json += c;
        }
    }
    return json + '"';
}

// Runs one upload, counted by the client's tracker while it runs.
QCoro::Task<> tracked(std::shared_ptr<UploadTracker> tracker, UploadJob job)
{
    tracker->begin();
    std::exception_ptr failure;
    try {
        co_await UploadJob::run(std::move(job));
    } catch (...) {
        failure = std::current_exception();
    }
    tracker->end();
    if (failure)
        std::rethrow_exception(failure);
}

// The upload of one file: `shared` with the file and its remote place.
UploadJob fileJob(UploadJob shared, const QString &localPath, const QString &remotePath,
                  const QUrl &address)
{
    shared.localPath = localPath;
    shared.remotePath = remotePath;
    shared.address = address;
    return shared;
}

QCoro::Task<> track(std::shared_ptr<UploadBatch> batch, std::shared_ptr<LeftOutFiles> leftOut,
                    QString localPath, QCoro::Task<> upload)
{
    std::exception_ptr failure;
    try {
        co_await upload;
    } catch (const NotRegularFileError &) {
        // It became something else since the walk met it.
        leftOut->skipped(localPath);
    } catch (const UnreadableFileError &error) {
        // Nothing of it reached the server; the others go on.
        leftOut->fileLeftOut(localPath,
                             QStringLiteral("it cannot be read (%1)").arg(error.reason()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        batch->failed(failure);
    else
        batch->succeeded();
}

// Runs the uploads at the same time; the first failure ends the wait at once
// while the others go on.
QCoro::Task<> runBatch(QList<UploadJob> jobs, std::shared_ptr<UploadTracker> tracker,
                       std::shared_ptr<LeftOutFiles> leftOut)
{
    const auto batch = std::make_shared<UploadBatch>(static_cast<int>(jobs.size()));
    for (UploadJob &job : jobs) {
        const QString localPath = job.localPath;
        track(batch, leftOut, localPath, tracked(tracker, std::move(job)));
    }
    jobs.clear();
    // The signal comes once (through the event loop), so its awaiter is never
    // woken twice.
    if (!batch->isSettled())
        co_await qCoro(batch.get(), &UploadBatch::settled);
    if (batch->firstFailure())
        std::rethrow_exception(batch->firstFailure());
}

} // namespace

QString require_string(const std::optional<QString> &value, const QString &name)
{
    if (!value)
        throw InvalidArgumentError(QStringLiteral("the %1 is required").arg(name));
    return value->trimmed();
}

// Parameters named apart from the members they fill: MSVC warns (C4458)
// where a parameter hides a member.
FileServerClient::FileServerClient(const QString &host, const QString &userName,
                                   const QString &secret, bool skipVerification,
                                   const QString &cert_file, const ClientLimits &limits,
                                   console::Console &console)
    : api_url(get_api_url(host)), login_api_url(api_url + QLatin1String("/login")),
      resources_api_url(api_url + QLatin1String("/tus")),
      raw_api_url(api_url + QLatin1String("/raw")),
      files_api_url(api_url + QLatin1String("/resources")), username(userName), password(secret),
      insecure(skipVerification), certificate(cert_file), m_limits(limits), m_console(&console),
      m_uploads(std::make_shared<UploadTracker>())
{}

Headers FileServerClient::get_headers(const std::optional<Headers> &extras) const
{
    const QByteArray currentToken = token.value_or(QString()).toUtf8();
    Headers headers{
        {"X-Auth", currentToken},
        {"Authorization", "Bearer " + currentToken},
        {"accept", "*/*"},
        {"accept-language", "en-GB,en"},
        {"sec-gpc", "1"},
        {"tus-resumable", "1.0.0"},
        {"Referrer-Policy", "strict-origin-when-cross-origin"},
    };
    if (!extras)
        return headers;
    for (const auto &[name, value] : *extras) {
        const auto same = std::find_if(headers.begin(), headers.end(),
                                       [&name](const auto &entry) { return entry.first == name; });
        if (same != headers.end())
            same->second = value;
        else
            headers.append({name, value});
    }
    return headers;
}

QCoro::Task<QString> FileServerClient::connect()
{
    HttpRequest login = request("POST", QUrl(login_api_url), {{"Content-Type", "application/json"}},
                                m_limits.login);
    login.body = std::make_unique<http::ByteArrayBody>(
        "{\"username\": " + jsonString(username) + ", \"password\": " + jsonString(password) + "}");
    const Liveness::Watch alive = m_liveness.watch();
    const std::shared_ptr<http::SessionPool> sessions = m_sessions;
    std::unique_ptr<HttpSession> session = sessions->take();
    const HttpResponse answer = co_await sendRequest(*session, std::move(login));
    sessions->giveBack(std::move(session));
    throwIfStatusFailed(answer, "POST");
    const QString received = answer.bodyText();
    // The token goes into a header of every later request, where a line
    // break would end that header and start others.
    if (received.contains(QLatin1Char('\r')) || received.contains(QLatin1Char('\n')) ||
        received.contains(QChar(0)))
        throw NetworkError(
            QStringLiteral("The log-in answer of %1 is not a usable token: it "
                           "holds a line break or NUL character")
                .arg(answer.address.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded)));
    if (!alive.expired())
        token = received;
    co_return received;
}

QCoro::Task<> FileServerClient::upload(std::optional<QString> local_path,
                                       std::optional<QString> remote_path, bool override,
                                       int concurrent)
{
    const QString local = require_string(local_path, QStringLiteral("local path"));
    QString remote = require_string(remote_path, QStringLiteral("remote path"));
    requireConnected();
    const QFileInfo info(local);
    if (!info.exists())
        throw FileNotFoundError(QStringLiteral("Local path does not exist"));
    remote = withoutLeadingSlashes(remote);
    if (info.isDir()) {
        co_await _upload_dir(local, withoutTrailingSlashes(remote), override, concurrent);
    } else if (info.isFile()) {
        // An empty remote path (or "/" alone) means the remote root folder.
        if (remote.isEmpty() || remote.endsWith(QLatin1Char('/')))
            remote += lastComponent(local);
        co_await _upload_file(local, remote, override);
    } else {
        // A FIFO or a device: reading it could wait forever, or never end.
        throw NotRegularFileError(
            QStringLiteral("Local path is neither a regular file nor a folder: %1").arg(local));
    }
}

QCoro::Task<> FileServerClient::_upload_file(QString local_path, QString remote_path, bool override)
{
    requireConnected();
    const QUrl address = remoteAddress(resources_api_url, remote_path);
    co_await tracked(m_uploads, fileJob(uploadJob(override), local_path, remote_path, address));
}

QCoro::Task<> FileServerClient::_upload_dir(QString local_path, QString remote_path, bool override,
                                            int concurrent)
{
    requireConnected();
    // Each upload holds a socket and a file: more at once than the process
    // may open would fail half-way through the folder.
    concurrent = std::min(concurrent, uploadConcurrency().most);
    // The client may be gone when a batch has finished: what the later
    // batches need is taken now.
    const QString endpoint = resources_api_url;
    const UploadJob shared = uploadJob(override);
    console::Console &console = *m_console;
    const std::shared_ptr<UploadTracker> tracker = m_uploads;
    const auto leftOut = std::make_shared<LeftOutFiles>(console);
    TreeWalk walk(withoutTrailingSlashes(local_path));
    QList<UploadJob> batch;
    while (const std::optional<TreeWalk::File> file = walk.next()) {
        switch (file->kind) {
        case TreeWalk::File::Kind::Regular:
            break;
        case TreeWalk::File::Kind::NotRegular:
            leftOut->skipped(file->localPath);
            continue;
        case TreeWalk::File::Kind::Unnameable:
            leftOut->fileLeftOut(file->localPath, file->reason);
            continue;
        case TreeWalk::File::Kind::UnreadableFolder:
            leftOut->folderLeftOut(file->localPath, file->reason);
            continue;
        }
        // The walk's relative paths hold "/" only; a remote folder given with
        // backslashes gets them turned too.
        const QString remoteFile =
            core::joinPath(remote_path, {file->relativePath}, QLatin1Char('/'), u"/\\")
                .replace(QLatin1Char('\\'), QLatin1Char('/'));
        console.printLine(file->localPath);
        console.printLine(remoteFile);
        batch.append(
            fileJob(shared, file->localPath, remoteFile, remoteAddress(endpoint, remoteFile)));
        if (batch.size() >= concurrent) {
            co_await runBatch(std::move(batch), tracker, leftOut);
            batch.clear();
        }
    }
    if (!batch.isEmpty())
        co_await runBatch(std::move(batch), tracker, leftOut);
    leftOut->throwIfAny();
}

QCoro::Task<QString> FileServerClient::download(std::optional<QString> local_path,
                                                std::optional<QString> remote_path,
                                                bool continue_partial)
{
    const QString local = require_string(local_path, QStringLiteral("local path"));
    const QString remote = require_string(remote_path, QStringLiteral("remote path"));
    requireConnected();
    const QFileInfo info(local);
    if (info.exists() && !info.isDir())
        throw FileExistsError(QStringLiteral("Local path is not a directory"));
    if (!QDir().mkpath(local))
        throw IOError(QStringLiteral("Cannot create the folder %1").arg(local));
    co_return co_await _download_zip(local, remote, continue_partial);
}

QCoro::Task<QString> FileServerClient::_download_zip(QString local_path, QString remote_path,
                                                     bool continue_partial)
{
    requireConnected();
    const QString remote = withoutLeadingSlashes(remote_path);
    QUrl address = remoteAddress(raw_api_url, remote);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("algo"), QStringLiteral("zip"));
    address.setQuery(query);

    // The body goes from the connection to the file on this thread, piece by
    // piece as it arrives; nothing holds much of it.
    DownloadWriter writer(local_path, lastComponent(remote), address);
    std::optional<http::PartialDownload::ResumePoint> resume;
    if (continue_partial)
        resume = writer.findPartial();
    const std::shared_ptr<http::SessionPool> sessions = m_sessions;
    // A second attempt asks for all of the file when the server cannot give
    // the rest.
    for (;;) {
        Headers extras{{"Content-Type", "application/octet-stream"}};
        if (resume) {
            extras.append({"Range", "bytes=" + QByteArray::number(resume->offset) + '-'});
            extras.append({"If-Range", resume->validator});
        }
        HttpRequest download = request("GET", address, get_headers(extras), m_limits.download);
        bool unfit = false;
        download.handler.head = [&writer, &unfit,
                                 asked = resume.has_value()](const HttpResponse &head) {
            // A redirect that reaches here was not followed (another server, or
            // one too many): no file for it.
            if (head.redirectTarget(head.address))
                throw HttpStatusError(head.statusCode, QString::fromLatin1(head.reasonPhrase),
                                      head.address);
            // The partial file is as long as the server's file, or longer:
            // there is no rest to give, and the file cannot be its beginning.
            if (asked && head.statusCode == 416) {
                unfit = true;
                return;
            }
            writer.begin(head, head.address);
        };
        download.handler.data = [&writer, &unfit](const char *data, qint64 size) {
            if (!unfit)
                writer.write(data, size);
        };
        std::unique_ptr<HttpSession> session = sessions->take();
        co_await sendRequest(*session, std::move(download));
        sessions->giveBack(std::move(session));
        if (!unfit)
            co_return writer.finish();
        writer.dropPartial();
        resume.reset();
    }
}

QCoro::Task<> FileServerClient::delete_(std::optional<QString> remote_path)
{
    const HttpResponse answer = co_await statusRequest("DELETE", std::move(remote_path));
    throwIfStatusFailed(answer, "DELETE");
}

QCoro::Task<bool> FileServerClient::exists(std::optional<QString> remote_path)
{
    // The client may be gone when the answer is there.
    console::Console &console = *m_console;
    const HttpResponse answer = co_await statusRequest("GET", std::move(remote_path));
    if (answer.statusCode >= 400) {
        const HttpStatusError error(answer.statusCode, QString::fromLatin1(answer.reasonPhrase),
                                    answer.address);
        console.printLine(error.message());
        co_return false;
    }
    // A redirect not followed tells nothing about the path: it fails like
    // the other operations' redirects.
    throwIfStatusFailed(answer, "GET");
    co_return true;
}

QCoro::Task<> FileServerClient::wait_for_uploads() const
{
    const std::shared_ptr<UploadTracker> uploads = m_uploads;
    while (uploads->running() > 0)
        co_await qCoro(uploads.get(), &UploadTracker::idle);
}

void FileServerClient::requireConnected() const
{
    if (!token)
        throw MisuseError(
            QStringLiteral("Not logged in: connect must succeed before this operation"));
}

TlsTrust FileServerClient::tlsTrust() const
{
    TlsTrust trust;
    if (!certificate.isEmpty()) {
        // Read (and checked) for every operation, before it sends anything.
        trust.mode = TlsTrust::Mode::Given;
        for (const QSslCertificate &authority : readCertificateFile(certificate))
            trust.certificates += authority.toPem();
    } else if (insecure) {
        trust.mode = TlsTrust::Mode::Unverified;
    }
    return trust;
}

HttpRequest FileServerClient::request(const QByteArray &method, const QUrl &address,
                                      Headers headers, TimeLimits limits) const
{
    return clientRequest(method, address, std::move(headers), limits, tlsTrust());
}

UploadJob FileServerClient::uploadJob(bool override) const
{
    UploadJob job;
    job.headers = get_headers();
    job.trust = tlsTrust();
    job.limits = m_limits.upload;
    job.override = override;
    job.console = m_console;
    job.sessions = m_sessions;
    return job;
}

QCoro::Task<HttpResponse> FileServerClient::statusRequest(QByteArray method,
                                                          std::optional<QString> remote_path)
{
    const QString path = withoutLeadingSlashes(require_string(remote_path, QStringLiteral("path")));
    requireConnected();
    HttpRequest made =
        request(method, remoteAddress(files_api_url, path), get_headers(), m_limits.request);
    // Only the status matters; the body (for an existence test a listing, or
    // a text file's whole content) is passed over as it comes.
    made.handler.data = passOver;
    const std::shared_ptr<http::SessionPool> sessions = m_sessions;
    std::unique_ptr<HttpSession> session = sessions->take();
    HttpResponse answer = co_await sendRequest(*session, std::move(made));
    sessions->giveBack(std::move(session));
    co_return answer;
}

} // namespace lumatra_swir::client
