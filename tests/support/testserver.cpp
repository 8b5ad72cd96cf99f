/*
 * Runs an HTTPS file server as a Python child process, serving a folder that the test fills, and
 * steers it over HTTP. The constructor picks the folder and the certificate, starts the child and
 * waits for its port, which every URL is built from. Overrides and the request log travel as JSON
 * through control(), which blocks in a local event loop and turns failures into
 * std::runtime_error. The certificate path functions serve both the child's arguments and the
 * control client, so the two agree on the certificate to expect.
 */
#include "support/testserver.h"

#include "lumatra_swir/core/truststore.h"
#include "support/platform.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <stdexcept>

namespace lumatra_swir::testsupport {

namespace {

// The folder is joined to "/" at compile time, so LUMATRA_TEST_CERT_DIR has to be a string
// literal.
QString certificateFile(const char *name)
{
    return QStringLiteral(LUMATRA_TEST_CERT_DIR "/") + QLatin1String(name);
}

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

QString caCertificatePath()
{
    return certificateFile("ca.pem");
}
QString serverCertificatePath()
{
    return certificateFile("server.pem");
}
QString serverKeyPath()
{
    return certificateFile("server-key.pem");
}
QString untrustedCertificatePath()
{
    return certificateFile("untrusted.pem");
}
QString untrustedKeyPath()
{
    return certificateFile("untrusted-key.pem");
}

// Changes the environment and Qt's default TLS configuration for the whole process, so call it
// before making the connections that should trust the authority.
void trustTestCertificateAuthority()
{
    if (runningUnderWine()) {
        // Also drops a value inherited from the shell that started the tests.
        qunsetenv("SSL_CERT_FILE");
        return;
    }
    // Set before installTrustStore() is called, so that the variable is in place when the trust
    // store is set up.
    qputenv("SSL_CERT_FILE", caCertificatePath().toLocal8Bit());
    core::installTrustStore();
    // The product's requests go through libcurl; the tests' own Qt sockets
    // trust the authority through Qt's default configuration.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Adds to the authorities already in the configuration instead of replacing them.
    configuration.addCaCertificates(QSslCertificate::fromPath(caCertificatePath(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

std::optional<QByteArray> LoggedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        // A header that is present but empty returns an empty array; only a missing one returns
        // nullopt.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QList<QByteArray> LoggedRequest::headerNames() const
{
    QList<QByteArray> names;
    // A repeated header is listed once per occurrence, so positions here match those in headers.
    for (const auto &header : headers)
        names.append(header.first);
    return names;
}

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options) : m_options(std::move(options))
{
    // Without a given root the object owns a temporary folder. m_ownRoot is declared before
    // m_process, so on destruction the process member goes first and the folder is removed after
    // it.
    if (m_options.root.isEmpty()) {
        m_ownRoot = std::make_unique<QTemporaryDir>();
        if (!m_ownRoot->isValid())
            fail(QStringLiteral("test server: no temporary folder: ") + m_ownRoot->errorString());
        m_root = m_ownRoot->path();
    } else {
        // A folder given by the caller is only used, not owned, and stays after this object is
        // gone.
        m_root = m_options.root;
    }

    // -S: the server needs nothing beyond the standard library, and skipping
    // site-packages keeps its start fast.
    QStringList arguments{QStringLiteral("-S"),
                          QStringLiteral(LUMATRA_TEST_FILESERVER),
                          QStringLiteral("--root"),
                          m_root,
                          QStringLiteral("--share-code"),
                          m_options.shareCode,
                          QStringLiteral("--cert"),
                          m_options.untrusted ? untrustedCertificatePath()
                                              : serverCertificatePath(),
                          QStringLiteral("--key"),
                          m_options.untrusted ? untrustedKeyPath() : serverKeyPath(),
                          QStringLiteral("--port"),
                          QStringLiteral("0")};
    if (m_options.legacy)
        arguments << QStringLiteral("--legacy");
    // Extra arguments go last, after all options set here.
    arguments << m_options.extraArguments;

    m_process.start(QStringLiteral(LUMATRA_TEST_PYTHON), arguments);
    // The child reports the port it was given, as in "PORT 40123". Anything else, a number above
    // 65535 included, leaves ok false or the port 0 and throws with the line as the explanation.
    const QByteArray line = m_process.readLine(15000).trimmed();
    bool ok = false;
    m_port = line.startsWith("PORT ") ? line.mid(5).toUShort(&ok) : 0;
    if (!ok || m_port == 0)
        fail(QStringLiteral("test server said: ") + QString::fromUtf8(line));
}

TestServer::~TestServer() = default;

QString TestServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

QString TestServer::localhostUrl() const
{
    return QStringLiteral("https://localhost:%1").arg(m_port);
}

QByteArray TestServer::control(const QByteArray &method, const QString &path,
                               const QByteArray &jsonBody)
{
    // Created on the first control request, so a server that is never steered or asked for its log
    // needs no manager.
    if (!m_control)
        m_control = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(QUrl(baseUrl() + path));
    // The harness accepts exactly the certificate this server presents, so it
    // works for the untrusted server too and never depends on the tests' own
    // trust settings, nor on how a platform's TLS library treats extra
    // authorities (Schannel under Wine reaches none).
    request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // Keeps control requests on HTTP/1.1.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QNetworkReply *reply = m_control->sendCustomRequest(request, method, jsonBody);
    const QList<QSslCertificate> presented = QSslCertificate::fromPath(
        m_options.untrusted ? untrustedCertificatePath() : serverCertificatePath(), QSsl::Pem);
    // Certificate errors are ignored only when the peer shows exactly the certificate from the
    // file. The isEmpty() test comes first because constFirst() must not be called on an empty
    // list, which is what an unreadable file gives.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, presented] {
        if (!presented.isEmpty() &&
            reply->sslConfiguration().peerCertificate() == presented.constFirst())
            reply->ignoreSslErrors();
    });
    // The local loop makes the call synchronous, but other events of this thread are still
    // delivered while it runs.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context object: once it is destroyed on return, the callback can no
    // longer fire and touch the deleted reply. Aborting emits finished, which also ends the loop.
    QTimer::singleShot(15000, &loop, [reply] { reply->abort(); });
    // If the reply had already finished, no further signal would come to quit the loop.
    if (!reply->isFinished())
        loop.exec();
    // Everything needed from the reply is copied out before it is deleted. The status is 0 when no
    // HTTP answer arrived.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    const QString error = reply->errorString();
    const bool failed = reply->error() != QNetworkReply::NoError || status >= 400;
    delete reply;
    if (failed)
        fail(QStringLiteral("control %1 %2 failed (%3): %4 %5")
                 .arg(QString::fromLatin1(method), path)
                 .arg(status)
                 .arg(error, QString::fromUtf8(body)));
    return body;
}

// Sends only the fields that differ from the defaults, plus the path prefix and the count.
void TestServer::addOverride(const ServerOverride &override)
{
    QJsonObject fields;
    fields.insert(QStringLiteral("path_prefix"), override.pathPrefix);
    if (!override.method.isEmpty())
        fields.insert(QStringLiteral("method"), QString::fromLatin1(override.method));
    if (override.status)
        fields.insert(QStringLiteral("status"), *override.status);
    if (override.contentType)
        fields.insert(QStringLiteral("content_type"), QString::fromLatin1(*override.contentType));
    // Base64 carries arbitrary bytes through a JSON string: "ok" becomes "b2s=". A body that is
    // set but empty is still sent, which differs from leaving the body out.
    if (override.body)
        fields.insert(QStringLiteral("body_b64"), QString::fromLatin1(override.body->toBase64()));
    if (!override.headers.isEmpty()) {
        QJsonArray headers;
        // An array of pairs, not an object, keeps the order of the fields and allows a name to
        // occur twice.
        for (const auto &[name, value] : override.headers)
            headers.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(value)});
        fields.insert(QStringLiteral("headers"), headers);
    }
    if (override.padTo)
        fields.insert(QStringLiteral("pad_to"), *override.padTo);
    if (override.chunked)
        fields.insert(QStringLiteral("chunked"), true);
    if (override.ignoreIfRange)
        fields.insert(QStringLiteral("ignore_if_range"), true);
    if (override.delaySeconds > 0)
        fields.insert(QStringLiteral("delay"), override.delaySeconds);
    if (override.closeAfterBytes)
        fields.insert(QStringLiteral("close_after"), *override.closeAfterBytes);
    if (override.drop)
        fields.insert(QStringLiteral("drop"), true);
    // The piece size is sent only along with the interval, so trickleBytes alone has no effect.
    if (override.trickleSeconds) {
        fields.insert(QStringLiteral("trickle_interval"), *override.trickleSeconds);
        fields.insert(QStringLiteral("trickle_chunk"), override.trickleBytes);
    }
    // A count of 1 is sent as 1; a count of 0 becomes JSON null, the form for an override that
    // stays until it is cleared.
    fields.insert(QStringLiteral("times"),
                  override.times > 0 ? QJsonValue(override.times) : QJsonValue());
    control("POST", QStringLiteral("/__control/overrides"),
            QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

void TestServer::clearOverrides()
{
    control("DELETE", QStringLiteral("/__control/overrides"));
}

QList<LoggedRequest> TestServer::requests()
{
    const QJsonArray entries =
        QJsonDocument::fromJson(control("GET", QStringLiteral("/__control/log"))).array();
    QList<LoggedRequest> result;
    // Entries keep the order of the server's array, so tests can address them by position.
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        LoggedRequest request;
        request.connection = entry.value(QStringLiteral("connection")).toInt();
        request.method = entry.value(QStringLiteral("method")).toString().toLatin1();
        request.path = entry.value(QStringLiteral("path")).toString().toLatin1();
        request.query = entry.value(QStringLiteral("query")).toString().toLatin1();
        const QJsonArray headers = entry.value(QStringLiteral("headers")).toArray();
        for (const QJsonValue &header : headers) {
            const QJsonArray pair = header.toArray();
            request.headers.append(
                {pair.at(0).toString().toLatin1(), pair.at(1).toString().toLatin1()});
        }
        // Read as a 64-bit number, since a body may be longer than an int can count.
        request.bodyLength = entry.value(QStringLiteral("body_length")).toInteger();
        request.bodySha256 = entry.value(QStringLiteral("body_sha256")).toString().toLatin1();
        // Without this field the body stays nullopt, so a test can tell a body that was not
        // recorded from an empty one.
        if (entry.contains(QStringLiteral("body_b64")))
            request.body = QByteArray::fromBase64(
                entry.value(QStringLiteral("body_b64")).toString().toLatin1());
        result.append(request);
    }
    return result;
}

void TestServer::clearRequests()
{
    control("DELETE", QStringLiteral("/__control/log"));
}

} // namespace lumatra_swir::testsupport
