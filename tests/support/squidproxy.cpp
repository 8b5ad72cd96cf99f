/*
 * Writes a complete squid setup into a temporary folder, starts squid on it and returns from the
 * constructor once the port accepts connections. The scheme decides the password file and the
 * auth_param lines, the listening mode decides the port line and the certificate, and the pieces
 * are joined into one squid.conf. Password file, keys, logs and pid file share that folder, which
 * goes with the object. Callers can ask unavailable() first, since the constructor throws when
 * something is missing.
 */
#include "support/squidproxy.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <stdexcept>

namespace lumatra_swir::testsupport {

namespace {

const QString helpers = QStringLiteral("/usr/lib/squid/");

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

QString squidProgram()
{
    // PATH is not searched when folders are given, so squid counts as installed only in these two.
    return QStandardPaths::findExecutable(QStringLiteral("squid"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

void write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // squid drops root for the user "proxy", which must read its files.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
}

// Listening on port 0 lets the system pick a free port. The probe closes on return, which leaves
// the number for squid to bind.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        fail(QStringLiteral("no free port: ") + probe.errorString());
    return probe.serverPort();
}

// The crypt() form basic_ncsa_auth reads, made by openssl.
QByteArray md5Crypt(const QString &password)
{
    // The password goes in through stdin, where the newline ends it, so it does not show up among
    // the process arguments. With the fixed salt the same password gives the same hash, in the
    // form "$1$lumatra$...".
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("passwd"), QStringLiteral("-1"), QStringLiteral("-salt"),
                   QStringLiteral("lumatra"), QStringLiteral("-stdin")});
    openssl.write(password.toUtf8() + '\n');
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        fail(QStringLiteral("openssl passwd failed"));
    return openssl.readAllStandardOutput().trimmed();
}

} // namespace

QString SquidProxy::unavailable()
{
    if (squidProgram().isEmpty())
        return QStringLiteral("no squid (Debian's squid)");
    // All helpers are required, whichever scheme a test will ask for, so one check covers every
    // SquidProxy.
    for (const char *helper : {"basic_ncsa_auth", "digest_file_auth", "ntlm_fake_auth"}) {
        if (!QFile::exists(helpers + QLatin1String(helper)))
            return QStringLiteral("no %1 in %2").arg(QLatin1String(helper), helpers);
    }
    return {};
}

SquidProxy::SquidProxy(Scheme scheme, const QString &user, const QString &password,
                       Listening listening)
    : m_tls(listening != Listening::Http)
{
    if (!m_folder.isValid())
        fail(QStringLiteral("no folder for squid"));
    const QString folder = m_folder.path();
    // QTemporaryDir makes a folder only its owner can enter. squid, running as another user, must
    // read its files there and create its logs and pid file.
    QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    m_port = freePort();

    QByteArray authentication;
    switch (scheme) {
    case Scheme::Basic:
        // One "user:hash" line, the format the helper looks users up in; the Digest file below
        // holds the password itself in place of the hash.
        write(folder + QStringLiteral("/basic"), user.toUtf8() + ':' + md5Crypt(password) + '\n');
        authentication = "auth_param basic program " + helpers.toUtf8() + "basic_ncsa_auth " +
                         QFile::encodeName(folder) + "/basic\nauth_param basic realm lumatra\n";
        break;
    case Scheme::Digest:
        write(folder + QStringLiteral("/digest"), user.toUtf8() + ':' + password.toUtf8() + '\n');
        authentication = "auth_param digest program " + helpers.toUtf8() + "digest_file_auth " +
                         QFile::encodeName(folder) + "/digest\nauth_param digest realm lumatra\n";
        break;
    case Scheme::Ntlm:
        // No user file here: the user and password arguments are not used for this scheme.
        authentication = "auth_param ntlm program " + helpers.toUtf8() + "ntlm_fake_auth\n";
        break;
    case Scheme::None:
        break;
    }
    // squid takes the first http_access line that matches, so the allow line must come before
    // "deny all". A client without a login meets the proxy_auth rule first and is asked for one.
    const QByteArray access = scheme == Scheme::None
                                  ? QByteArray("http_access allow all\n")
                                  : QByteArray("acl authenticated proxy_auth "
                                               "REQUIRED\n"
                                               "http_access allow authenticated\n"
                                               "http_access deny all\n");
    QByteArray port = "http_port 127.0.0.1:" + QByteArray::number(m_port) + "\n";
    if (m_tls) {
        // squid runs as "proxy", which must read the key: copies of its own.
        const QString name = listening == Listening::HttpsTrusted ? QStringLiteral("server")
                                                                  : QStringLiteral("untrusted");
        // The copies are named proxy.pem and proxy-key.pem whichever certificate was chosen, so
        // the port line below is the same for both.
        for (const QString &suffix : {QStringLiteral(".pem"), QStringLiteral("-key.pem")}) {
            QFile source(QStringLiteral(LUMATRA_TEST_CERT_DIR "/") + name + suffix);
            if (!source.open(QIODevice::ReadOnly))
                fail(QStringLiteral("cannot read %1").arg(source.fileName()));
            write(folder + QStringLiteral("/proxy") + suffix, source.readAll());
        }
        // Replaces the http_port line, so a TLS proxy has no plain port beside it.
        port = "https_port 127.0.0.1:" + QByteArray::number(m_port) +
               " tls-cert=" + QFile::encodeName(folder) +
               "/proxy.pem tls-key=" + QFile::encodeName(folder) + "/proxy-key.pem\n";
    }
    const QByteArray at = QFile::encodeName(folder);
    // The pid file and logs are placed in the folder so that proxies running side by side, or a
    // squid of the system, do not share them. Unbuffered logs let accessLog() see a request soon
    // after it ended, and the zero shutdown lifetime keeps the destructor from waiting for open
    // connections.
    const QByteArray configuration = port + authentication + access +
                                     "cache deny all\n"
                                     "cache_mem 4 MB\n"
                                     "shutdown_lifetime 0 seconds\n"
                                     "buffered_logs off\n"
                                     "pid_filename " +
                                     at +
                                     "/squid.pid\n"
                                     "cache_log " +
                                     at +
                                     "/cache.log\n"
                                     "access_log stdio:" +
                                     at +
                                     "/access.log\n"
                                     "coredump_dir " +
                                     at + "\n";
    write(folder + QStringLiteral("/squid.conf"), configuration);

    // Both channels are merged so that the failure message below can quote whatever squid printed.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // "-N" keeps squid in the foreground; otherwise it would detach, and m_process would no longer
    // stand for the running proxy.
    m_process.start(squidProgram(), {QStringLiteral("-N"), QStringLiteral("-f"),
                                     folder + QStringLiteral("/squid.conf")});
    if (!m_process.waitForStarted(30000))
        fail(QStringLiteral("squid does not start: ") + m_process.errorString());
    const QDeadlineTimer deadline(30000);
    // A started process is not yet a listening one, so connect until it answers. Each try uses a
    // new socket, and an early exit of squid, such as over a rejected configuration, ends the wait
    // before the deadline.
    for (;;) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(1000))
            return;
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            fail(QStringLiteral("squid does not listen on %1: %2")
                     .arg(m_port)
                     .arg(QString::fromLocal8Bit(m_process.readAll())));
        QThread::msleep(50);
    }
}

SquidProxy::~SquidProxy()
{
    // Asks first and kills only after five seconds. squid has to be gone before the members are
    // destroyed, because m_folder then deletes the files it works on.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString SquidProxy::url() const
{
    return m_tls ? QStringLiteral("https://localhost:%1").arg(m_port)
                 : QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString SquidProxy::accessLog() const
{
    QFile log(m_folder.filePath(QStringLiteral("access.log")));
    // Gives an empty text when squid has written no log yet.
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace lumatra_swir::testsupport
