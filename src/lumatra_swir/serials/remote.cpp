#include "lumatra_swir/serials/remote.h"

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/core/sharedfolders.h"
#include "lumatra_swir/formats/serialnumber.h"
#include "lumatra_swir/http/httpsession.h"
#include "lumatra_swir/http/partialdownload.h"
#include "lumatra_swir/http/sessionpool.h"
#include "lumatra_swir/serials/archivewriter.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/fileoperations.h"
#include "lumatra_swir/serials/seriallock.h"
#include "lumatra_swir/serials/serverconfig.h"
#include "lumatra_swir/serials/unzip.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

namespace lumatra_swir::serials {

namespace {

// Thrown by an archive's head handler to end a transfer whose 206 answer is
// no part of the file the partial archive began.
struct NotAContinuation
{
    QString reason;
};

// Fixed when the program loads, not at each construction: a later change of
// ProgramData does not move the correction data.
const QString loadTimeOutputDirectory = core::correctionDataDirectory(core::dataDirectory().path);

// "8 MiB" for the refusal of a listing.
QString sizeText(qint64 bytes)
{
    return bytes % (1024 * 1024) == 0 ? QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024))
                                      : QStringLiteral("%1 bytes").arg(bytes);
}

bool stopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

// Calls `stop` once, from this thread's event loop, when the thread has been
// asked to stop. It looks on a timer: a server that stalls gives the loop
// nothing else to wake up for.
class StopCheck
{
public:
    explicit StopCheck(std::function<void()> stop) : m_stop(std::move(stop))
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (!stopRequested())
                return;
            m_timer.stop();
            m_requested = true;
            m_stop();
        });
        m_timer.start(Remote::stopCheckInterval);
    }
    StopCheck(const StopCheck &) = delete;
    StopCheck &operator=(const StopCheck &) = delete;

    bool requested() const { return m_requested; }

private:
    std::function<void()> m_stop;
    QTimer m_timer;
    bool m_requested = false;
};

// An operation that ends because its thread was asked to stop: not a
// failure of the server, so logged as a step.
[[noreturn]] void stoppedOnRequest(const QString &text)
{
    LUMATRA_INFO(text);
    throw Error(text.toStdString(), Error::Kind::Stopped);
}

// application/json, or a JSON subtype such as application/problem+json.
// (By hand: a Qt regular expression on a worker thread makes a mingw build
// hang at process exit, see docs/windows.md.)
bool isJsonContentType(const QByteArray &header)
{
    const QString mediaType = QString::fromLatin1(header.split(';').first().trimmed()).toLower();
    const QLatin1String type("application/");
    const QLatin1String json("json");
    if (!mediaType.startsWith(type) || !mediaType.endsWith(json) ||
        mediaType.size() < type.size() + json.size())
        return false;
    // Between them: nothing, or a structured-syntax prefix such as "problem+".
    const QStringView prefix =
        QStringView(mediaType).sliced(type.size(), mediaType.size() - type.size() - json.size());
    if (prefix.isEmpty())
        return true;
    return prefix.size() >= 2 && prefix.back() == u'+' &&
           std::all_of(prefix.begin(), prefix.end() - 1, [](QChar c) {
               return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'+' || c == u'-';
           });
}

// "Response from <address>: <status> <reason> {<header fields>}". A header
// field that the answer repeats is shown once, its values joined by ", ",
// where it first appears.
QString responseSummary(const QUrl &address, const http::HttpResponse &answer)
{
    QList<std::pair<QByteArray, QByteArray>> merged;
    for (const auto &[name, value] : answer.headers) {
        const auto same = std::find_if(merged.begin(), merged.end(), [&name](const auto &field) {
            return field.first.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (same == merged.end())
            merged.append({name, value});
        else
            same->second += ", " + value;
    }
    QStringList fields;
    for (const auto &[name, value] : merged)
        fields.append(core::render::quoted(QString::fromLatin1(name)) + QLatin1String(": ") +
                      core::render::quoted(QString::fromLatin1(value)));
    return QStringLiteral("Response from %1: %2 %3 {%4}")
        .arg(address.toString())
        .arg(answer.statusCode)
        .arg(answer.shownReasonPhrase(), fields.join(QLatin1String(", ")));
}

// Logs a listing failure that is passed on, and throws it.
[[noreturn]] void failListing(const QString &text)
{
    LUMATRA_ERROR(text);
    throw ConnectionError(text.toStdString());
}

// The serial number an entry of the share is named after; none, with a
// WARNING, for an entry that is not named so (a desktop.ini that was uploaded
// with a folder): the others are still offered.
std::optional<quint64> serialOfEntry(const QJsonValue &item)
{
    const QJsonValue name = item.toObject().value(QStringLiteral("name"));
    if (!item.isObject() || !name.isString())
        failListing(QStringLiteral("An entry of the share has no file name: ") +
                    core::render::json(item));
    // Without its last extension, unless the only dot leads the name.
    QString stem = name.toString();
    const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        stem.truncate(dot);
    const std::optional<quint64> serial = formats::parseSerial(stem);
    if (!serial)
        LUMATRA_WARNING(
            QStringLiteral("The share entry %1 is not named after a serial number "
                           "(%2 is not a whole number); it is left out")
                .arg(core::render::quoted(name.toString()), core::render::quoted(stem)));
    return serial;
}

// QCoro 0.8's waitFor never leaves its loop when the awaited task throws, so
// the blocking calls catch inside the loop and throw again outside it.
template<typename T> struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
};

template<typename T> QCoro::Task<Outcome<T>> captured(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

template<typename T> T runBlocking(QCoro::Task<T> task)
{
    Outcome<T> outcome = QCoro::waitFor(captured(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

} // namespace

const QString &defaultOutputDirectory()
{
    return loadTimeOutputDirectory;
}

Remote::Remote(const QString &dir_path, const RemoteLimits &limits)
    : m_limits(limits), m_sessions(std::make_unique<http::SessionPool>())
{
    const ServerConfig config = serverConfig();
    list_url = config.baseUrl + QLatin1String("/api/public/share/") + config.shareCode;
    download_base_url = config.baseUrl + QLatin1String("/api/public/dl/") + config.shareCode;
    headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    outdir = dir_path;

    if (dir_path.isEmpty())
        throw Error("Cannot create the correction-data folder: no folder is given");
    if (QFileInfo::exists(dir_path))
        return;
    // Any user of the machine installs correction data here later.
    if (const QString failure = core::createSharedFolders(dir_path); !failure.isEmpty())
        throw Error(QStringLiteral("Cannot create the folder %1").arg(failure).toStdString());
}

Remote::~Remote() = default;

void Remote::setOutputDirectory(const QString &dir_path)
{
    outdir = dir_path;
}

QList<quint64> Remote::availableSerials()
{
    return runBlocking(_availableSerials_async());
}

std::optional<core::DownloadResults> Remote::downloadSerial(quint64 serial)
{
    return runBlocking(_downloadSerial_async(serial));
}

QCoro::Task<QList<quint64>> Remote::_availableSerials_async()
{
    const QString url = list_url;
    const std::chrono::milliseconds limit = m_limits.listTime;

    LUMATRA_DEBUG(QStringLiteral("Try Request to ") + url);
    m_listingFailure.clear();
    // A failure that leaves the list empty, as the window expects: logged,
    // and kept for whoever shows why.
    const auto failedQuietly = [this](const QString &reason) {
        LUMATRA_ERROR(reason);
        m_listingFailure = reason;
        return QList<quint64>{};
    };
    if (stopRequested())
        stoppedOnRequest(QStringLiteral("The listing from %1 was stopped on request").arg(url));
    std::unique_ptr<http::HttpSession> session = m_sessions->take();
    const StopCheck stop([&session] {
        if (session)
            session->stop();
    });
    http::HttpRequest request;
    request.address = QUrl(url);
    request.headers = headers;
    request.redirects = http::RedirectRule::AnyServer;
    request.limits.whole = limit;
    request.limits.inactivity = m_limits.inactivity;
    // The body is collected here as it arrives, and no further than one byte
    // past the limit: refused as soon as it says it is larger, or is.
    struct TooLarge
    {};
    QByteArray body;
    std::optional<int> status;
    request.handler.head = [&status](const http::HttpResponse &head) {
        status = head.statusCode;
        bool known = false;
        const qint64 declared = head.header("Content-Length").toLongLong(&known);
        if (known && declared > listBodyLimit)
            throw TooLarge{};
    };
    request.handler.data = [&body](const char *data, qint64 size) {
        body.append(data, std::min(size, listBodyLimit + 1 - body.size()));
        if (body.size() > listBodyLimit)
            throw TooLarge{};
    };
    http::HttpResponse answer;
    std::optional<http::HttpError> failure;
    bool tooLarge = false;
    try {
        answer = co_await session->send(std::move(request));
        // The exchange went through: its connection serves the next one.
        m_sessions->giveBack(std::move(session));
    } catch (const TooLarge &) {
        tooLarge = true;
    } catch (const http::HttpError &error) {
        failure = error;
    }

    // Logged whenever the answer's head arrived, however the exchange ended.
    if (status)
        LUMATRA_DEBUG(QStringLiteral("Response Code: ") + QString::number(*status));
    if (stop.requested())
        stoppedOnRequest(QStringLiteral("The listing from %1 was stopped on request").arg(url));
    using Kind = http::HttpError::Failure;
    const QString throughProxy =
        failure && failure->proxy()
            ? QStringLiteral(", through the proxy %1").arg(*failure->proxy())
            : QString();
    if (failure && failure->failure() == Kind::TimedOut)
        failListing(QStringLiteral("The listing request to %1 took longer than %2 ms%3")
                        .arg(url)
                        .arg(limit.count())
                        .arg(throughProxy));
    if (failure && failure->failure() == Kind::Stalled)
        failListing(
            QStringLiteral("The listing request to %1 stalled: %2").arg(url, failure->reason()));
    if (tooLarge)
        failListing(QStringLiteral("The listing from %1 is larger than %2")
                        .arg(url, sizeText(listBodyLimit)));
    if (failure && failure->failure() == Kind::Tls) {
        // At ERROR: an untrusted certificate must show at the log's level.
        LUMATRA_ERROR(QStringLiteral("SSL Error on") + failure->reason());
        m_listingFailure = failure->message();
        co_return QList<quint64>{};
    }
    if (failure)
        co_return failedQuietly(failure->message());
    if (answer.redirectRefusal)
        co_return failedQuietly(QStringLiteral("The listing from %1 failed: %2 %3, %4")
                                    .arg(url)
                                    .arg(answer.statusCode)
                                    .arg(answer.shownReasonPhrase(), *answer.redirectRefusal));
    const QByteArray contentType = answer.header("Content-Type");
    if (!isJsonContentType(contentType))
        co_return failedQuietly(
            QStringLiteral("Attempt to decode JSON with unexpected content type: %1, url: %2")
                .arg(QString::fromLatin1(contentType), url));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        failListing(QStringLiteral("The answer of %1 is not valid JSON: %2 at offset %3")
                        .arg(url, parseError.errorString())
                        .arg(parseError.offset));
    const QJsonObject listing = document.object();
    if (!document.isObject() || !listing.contains(QStringLiteral("items")))
        failListing(QStringLiteral("The answer of %1 has no \"items\"").arg(url));

    const QJsonValue items = listing.value(QStringLiteral("items"));
    if (!items.isArray()) {
        LUMATRA_INFO(core::render::json(items));
        co_return failedQuietly(QStringLiteral("Connection issues. Please try again..."));
    }
    LUMATRA_DEBUG(core::render::json(items));
    QList<quint64> serials;
    for (const QJsonValue &item : items.toArray()) {
        if (const std::optional<quint64> serial = serialOfEntry(item))
            serials.append(*serial);
    }
    co_return serials;
}

QCoro::Task<std::optional<core::DownloadResults>> Remote::_downloadSerial_async(quint64 serial)
{
    m_downloadFailure.clear();
    const QList<quint64> offered = co_await _availableSerials_async();
    const QString number = QString::number(serial);
    if (offered.isEmpty()) {
        LUMATRA_ERROR(QStringLiteral("Get available serials failed"));
        throw ConnectionError("list request failed.");
    }
    if (!offered.contains(serial)) {
        m_downloadFailure =
            QStringLiteral("Serial Number: <") + number + QStringLiteral("> is not in available!");
        LUMATRA_ERROR(m_downloadFailure);
        co_return std::nullopt;
    }

    const QByteArray serialHeader = number.toLatin1();
    auto entry = std::find_if(headers.begin(), headers.end(),
                              [](const auto &header) { return header.first == "serialno"; });
    if (entry != headers.end())
        entry->second = serialHeader;
    else
        headers.append({QByteArrayLiteral("serialno"), serialHeader});

    const QString archivePath = core::joinPath(outdir, {number + QLatin1String(".zip")});
    const QString url = download_base_url + QLatin1Char('/') + number + QLatin1String(".zip");
    LUMATRA_INFO(url);

    // From here to the end of unpacking this serial's archive path is ours.
    const SerialLock lock(serial, outdir);
    const http::PartialDownload partial(archivePath);
    const QString stopText =
        QStringLiteral("The download of %1 was stopped on request; the partial archive is deleted")
            .arg(url);
    const auto stopped = [&](ArchiveWriter &archive) {
        archive.discard();
        removeFile(archivePath);
        partial.forget();
        stoppedOnRequest(stopText);
    };
    std::unique_ptr<http::HttpSession> session = m_sessions->take();
    const StopCheck stop([&session] {
        if (session)
            session->stop();
    });
    // What an earlier, interrupted download left is continued; a second
    // attempt starts afresh when the server cannot give the rest.
    QString discarded;
    std::optional<http::PartialDownload::ResumePoint> resume =
        partial.resumePoint(QUrl(url), &discarded);
    if (!discarded.isEmpty())
        LUMATRA_WARNING(discarded);
    std::optional<ArchiveWriter> archive;
    http::HttpResponse answer;
    std::optional<http::HttpError> failure;
    for (;;) {
        archive.emplace(archivePath);
        if (stopRequested())
            stopped(*archive);
        http::HttpRequest request;
        request.address = QUrl(url);
        request.headers = headers;
        if (resume) {
            request.headers.append({"Range", "bytes=" + QByteArray::number(resume->offset) + '-'});
            request.headers.append({"If-Range", resume->validator});
        }
        request.redirects = http::RedirectRule::AnyServer;
        // No whole limit: the archive may take as long as it takes, as long
        // as it moves.
        request.limits.inactivity = m_limits.inactivity;
        bool archiveBytes = false;
        qint64 base = 0; // bytes of the archive that were there before
        request.handler.head = [&](const http::HttpResponse &head) {
            LUMATRA_INFO(responseSummary(head.address, head));
            archiveBytes = head.statusCode < 400 && !head.redirectRefusal;
            if (!archiveBytes)
                return;
            if (head.statusCode != 206) {
                partial.remember(QUrl(url), head);
                return;
            }
            if (!resume)
                throw Error(QStringLiteral("Download of %1 failed: the server sent a part of the "
                                           "archive that was not asked for")
                                .arg(url)
                                .toStdString());
            if (std::optional<QString> reason =
                    http::PartialDownload::notAContinuation(head, *resume))
                throw NotAContinuation{std::move(*reason)};
            archive->continueAt(resume->offset);
            base = resume->offset;
        };
        request.handler.data = [&](const char *data, qint64 size) {
            if (archiveBytes)
                archive->write(data, size);
        };
        request.handler.progress = [&](const http::Progress &progress) {
            if (archiveBytes && onProgress)
                onProgress(serial, base + progress.received,
                           progress.expected < 0 ? -1 : base + progress.expected);
        };
        std::optional<QString> notContinued;
        try {
            answer = co_await session->send(std::move(request));
        } catch (const NotAContinuation &refused) {
            notContinued = refused.reason;
            // Cut off halfway through an answer: its connection goes.
            session = m_sessions->take();
        } catch (const http::HttpError &error) {
            failure = error;
        } catch (const Error &error) {
            // A full volume deletes the partial archive: its record goes too.
            if (!QFileInfo::exists(archivePath))
                partial.forget();
            LUMATRA_ERROR(QString::fromStdString(error.what()));
            throw;
        }
        if (stop.requested() || stopRequested())
            stopped(*archive);
        // The server answered with a part of another file than the one the
        // partial archive began (it ignores If-Range): nothing of it is
        // appended, and the archive is downloaded again.
        if (notContinued) {
            LUMATRA_WARNING(QStringLiteral("The partial archive %1 is no part of the server's "
                                           "file (%2); it is downloaded again")
                                .arg(archivePath, *notContinued));
            archive->discard();
            removeFile(archivePath);
            partial.forget();
            resume.reset();
            continue;
        }
        // The partial archive is as long as the server's file, or longer: it
        // is not a part of that file.
        if (!failure && resume && answer.statusCode == 416) {
            LUMATRA_INFO(QStringLiteral("The partial archive %1 does not fit the server's file; "
                                        "it is downloaded again")
                             .arg(archivePath));
            removeFile(archivePath);
            partial.forget();
            resume.reset();
            continue;
        }
        break;
    }
    if (!failure)
        m_sessions->giveBack(std::move(session));

    if (failure && failure->failure() == http::HttpError::Failure::Tls) {
        LUMATRA_ERROR(QStringLiteral("Download failed!"));
        // curl's reason too, at the same level: "Download failed!" alone does
        // not say that the server's certificate was refused.
        m_downloadFailure = failure->message();
        LUMATRA_ERROR(m_downloadFailure);
        co_return std::nullopt;
    }
    if (failure) {
        QString text = QStringLiteral("Download of %1 failed: %2").arg(url, failure->reason());
        // What arrived stays for the next download to go on from.
        try {
            archive->keep();
        } catch (const Error &error) {
            archive->discard();
            partial.forget();
            text += QStringLiteral("; ") + QString::fromUtf8(error.what());
        }
        LUMATRA_ERROR(text);
        throw ConnectionError(text.toStdString());
    }
    if (answer.statusCode >= 400 || answer.redirectRefusal) {
        QString text = QStringLiteral("Download of %1 failed: %2 %3")
                           .arg(url)
                           .arg(answer.statusCode)
                           .arg(answer.shownReasonPhrase());
        if (answer.redirectRefusal)
            text += QStringLiteral(", ") + *answer.redirectRefusal;
        LUMATRA_ERROR(text);
        throw ConnectionError(text.toStdString());
    }

    try {
        archive->finish();
        partial.forget();
        if (onUnpacking)
            onUnpacking(serial);
        co_return unzip(archivePath, serial);
    } catch (const Error &error) {
        LUMATRA_ERROR(QString::fromStdString(error.what()));
        throw;
    }
}

} // namespace lumatra_swir::serials
