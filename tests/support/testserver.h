#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/hostprocess.h"

#include <memory>
#include <optional>
#include <utility>

namespace lumatra_swir::testsupport {

// Certificates made for this build by make-test-certs.sh.
QString caCertificatePath();     // the test certificate authority
QString serverCertificatePath(); // signed by it, for 127.0.0.1 and localhost
QString serverKeyPath();
QString untrustedCertificatePath(); // self-signed, trusted by nobody
QString untrustedKeyPath();

// Trusts the test certificate authority the way the program trusts extra
// authorities: SSL_CERT_FILE names it, then core::installTrustStore(). Under
// Wine the prefix's Root store holds it instead (tests/support/wine/session),
// as a user's machine would, and SSL_CERT_FILE stays unset.
void trustTestCertificateAuthority();

// What the server does instead of (or on top of) its normal answer for the
// next `times` requests whose path starts with `pathPrefix` (and whose method
// is `method`, when given).
struct ServerOverride
{
    QString pathPrefix = QStringLiteral("/");
    QByteArray method;                     // empty: any method
    std::optional<int> status;             // without body: "<code> <reason>\n" text/plain
    std::optional<QByteArray> contentType; // replaces the Content-Type header
    std::optional<QByteArray> body;        // replaces the body (status 200 unless given)
    // Header fields added to the answer, each replacing the answer's fields
    // of its name (a Location for a redirect, say).
    QList<std::pair<QByteArray, QByteArray>> headers;
    // The body padded with blanks to this many bytes, made by the server
    // while it sends them: a body of any size, never held whole.
    std::optional<qint64> padTo;
    bool chunked = false;                  // Transfer-Encoding: chunked, no Content-Length
    bool ignoreIfRange = false;            // a Range is answered whatever If-Range says
    double delaySeconds = 0;               // wait before the status line
    std::optional<qint64> closeAfterBytes; // full Content-Length, then close after N bytes
    bool drop = false;                     // close the connection without any answer
    std::optional<double> trickleSeconds;  // body in `trickleBytes` pieces, this far apart
    int trickleBytes = 1;
    int times = 1; // 0: until clearOverrides()
};

// One request as the server saw it (control requests are not logged).
struct LoggedRequest
{
    int connection = 0; // the client's port: requests on one connection share it
    QByteArray method;
    QByteArray path;                                  // as sent, percent-encoded
    QByteArray query;                                 // raw, without "?"
    QList<std::pair<QByteArray, QByteArray>> headers; // in order, original case
    qint64 bodyLength = 0;
    QByteArray bodySha256;          // hex
    std::optional<QByteArray> body; // up to 64 KiB
    // The first header of that name (case-insensitive), or none.
    std::optional<QByteArray> header(const QByteArray &name) const;
    // The names of all headers, in order.
    QList<QByteArray> headerNames() const;
};

// The File Browser-compatible HTTPS server (fileserver/fileserver.py) in a
// child process on a free loopback port. Stopped when this object goes. Use
// it from the thread that created it.
class TestServer
{
public:
    struct Options
    {
        QString root; // empty: a fresh temporary folder
        QString shareCode = QStringLiteral("Tst_0001");
        bool untrusted = false;     // serve the untrusted certificate
        bool legacy = false;        // answer like v2.30.0
        QStringList extraArguments; // for feature modules
    };

    TestServer();
    explicit TestServer(Options options);
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    QString baseUrl() const; // https://127.0.0.1:<port>, no trailing "/"
    // https://localhost:<port>: for requests verified against given
    // authorities only (cert_file), which libcurl 7.88's Schannel cannot match
    // against an IP address in the certificate.
    QString localhostUrl() const;
    quint16 port() const { return m_port; }
    const QString &shareCode() const { return m_options.shareCode; }
    const QString &root() const { return m_root; }

    void addOverride(const ServerOverride &override);
    void clearOverrides();
    QList<LoggedRequest> requests();
    void clearRequests();

    // Any control request (e.g. of a feature module): returns the body; throws
    // std::runtime_error on a transport error or a status of 400 or above.
    QByteArray control(const QByteArray &method, const QString &path,
                       const QByteArray &jsonBody = {});

private:
    Options m_options;
    std::unique_ptr<QTemporaryDir> m_ownRoot;
    QString m_root;
    HostProcess m_process;
    quint16 m_port = 0;
    // One manager for all control requests keeps their connection open.
    std::unique_ptr<QNetworkAccessManager> m_control;
};

} // namespace lumatra_swir::testsupport
