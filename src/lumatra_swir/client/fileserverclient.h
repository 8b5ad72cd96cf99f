#pragma once

#include "lumatra_swir/client/clientlimits.h"
#include "lumatra_swir/client/liveness.h"
#include "lumatra_swir/client/sendrequest.h"
#include "lumatra_swir/console/console.h"
#include "lumatra_swir/http/httprequest.h"
#include "lumatra_swir/http/sessionpool.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace lumatra_swir::client {

class UploadJob;
class UploadTracker;

// The argument check of the client's operations: an absent value throws
// InvalidArgumentError "the {name} is required"; any other value comes back
// without white space at both ends (an empty or blank one comes back empty).
QString require_string(const std::optional<QString> &value, const QString &name);

// Client of the authenticated interface of a File Browser server: log-in,
// upload with tus 1.0.0, download with ZIP packing, deletion and existence
// test. Every network operation is a coroutine awaited on the caller's event
// loop. Operations take their HTTP session from the client's pool
// (http::SessionPool) and give it back when they succeeded, so the log-in's
// connection serves the upload or download after it, and a folder upload
// opens as many connections as files go out at once, not one per file. A
// failed operation's session is closed. Redirects are followed on the same server only
// (the token and the password must not go anywhere else), and never change
// the method; one that is not followed is the answer. The client reports on
// `console` (the process's standard console unless one is given): by printing
// lines on standard output (dropped where there is none) and by a progress bar
// per uploaded file on standard error; that console must outlive the client's
// operations. `limits` bound its requests.
//
// Remote paths are percent-encoded component by component; a "." or ".."
// component, or an empty one before the last, is refused. `cert_file` names
// PEM certificates trusted instead of the system's store.
//
// The client may be destroyed while its operations still run: each copies
// what it needs before it first waits, and the log-in stores its token only
// in a client that still exists.
class FileServerClient
{
public:
    explicit FileServerClient(const QString &host, const QString &username = QString(),
                              const QString &password = QString(), bool insecure = false,
                              const QString &cert_file = QString(),
                              const ClientLimits &limits = ClientLimits(),
                              console::Console &console = console::Console::standard());

    QString api_url;
    QString login_api_url;
    QString resources_api_url; // tus: the upload
    QString raw_api_url;
    QString files_api_url; // resources: deletion and existence test
    QString username;
    QString password;
    bool insecure;
    QString certificate;
    std::optional<QString> token;

    // The standard request headers with the current token; an entry of
    // `extras` named exactly like a standard header replaces its value in
    // place, other entries follow in their order.
    Headers get_headers(const std::optional<Headers> &extras = std::nullopt) const;

    // Logs in and stores the token (replacing any earlier one) and returns it.
    QCoro::Task<QString> connect();

    // Uploads a local file, or every file under a local folder (in batches of
    // `concurrent` uploads at the same time).
    QCoro::Task<> upload(std::optional<QString> local_path, std::optional<QString> remote_path,
                         bool override = false, int concurrent = 10);
    // Downloads a remote file or folder (as a ZIP archive) into the local
    // folder `local_path`; returns the full path of the file written. A
    // download that breaks off leaves what arrived, with a record of where it
    // came from; `continue_partial` goes on with such a file at the first name
    // a download writes, asking the server only for the rest (a server whose
    // file changed, or a folder's ZIP, sends all of it, which rewrites that
    // file). Without such a file it downloads as usual.
    QCoro::Task<QString> download(std::optional<QString> local_path,
                                  std::optional<QString> remote_path,
                                  bool continue_partial = false);
    // Deletes a remote file or folder.
    QCoro::Task<> delete_(std::optional<QString> remote_path);
    // Whether a remote path exists; an answer of 400 or higher is printed and
    // gives false.
    QCoro::Task<bool> exists(std::optional<QString> remote_path);

    // Resolves when no upload started by this client (or a copy sharing its
    // uploads) is running any more. The first failure of a folder upload
    // reaches its caller at once while the other uploads of its batch go on;
    // a caller that is about to end the process awaits this first, so that
    // no upload is cut off half-way.
    QCoro::Task<> wait_for_uploads() const;

    // Internal steps, callable by themselves.
    QCoro::Task<QString> _download_zip(QString local_path, QString remote_path,
                                       bool continue_partial = false);
    QCoro::Task<> _upload_file(QString local_path, QString remote_path, bool override = false);
    QCoro::Task<> _upload_dir(QString local_path, QString remote_path, bool override = false,
                              int concurrent = 100);

private:
    void requireConnected() const;
    // Whose certificates the requests trust. Throws MisuseError when the
    // certificate file cannot be used.
    http::TlsTrust tlsTrust() const;
    // A request of this client, trusting tlsTrust().
    http::HttpRequest request(const QByteArray &method, const QUrl &address, Headers headers,
                              TimeLimits limits) const;
    // What the uploads of this client share: everything but the file and
    // its remote place.
    UploadJob uploadJob(bool override) const;
    // Sends `method` for the remote path to the resources API, where only
    // the answer's status matters.
    QCoro::Task<http::HttpResponse> statusRequest(QByteArray method,
                                                  std::optional<QString> remote_path);

    ClientLimits m_limits;
    // A pointer, not a reference: clients stay assignable.
    console::Console *m_console;
    std::shared_ptr<UploadTracker> m_uploads;
    // Shared with running uploads, which may outlive the client.
    std::shared_ptr<http::SessionPool> m_sessions = std::make_shared<http::SessionPool>();
    Liveness m_liveness;
};

} // namespace lumatra_swir::client
