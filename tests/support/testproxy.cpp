/*
 * Runs an HTTP proxy as a Python child process and lets tests point traffic at it and read back
 * what it logged. The constructor starts the child and stores the port it prints; the URLs and the
 * control requests are built from that port. requests() and clearRequests() both go through
 * control(), which opens its own socket for every call and blocks until the proxy has closed it.
 * Failures on the way surface as std::runtime_error.
 */
#include "support/testproxy.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTcpSocket>
#include <QUrl>

#include <stdexcept>
#include <utility>

namespace lumatra_swir::testsupport {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

constexpr int ControlTimeoutMs = 15000;

} // namespace

TestProxy::TestProxy() : TestProxy(Options{}) {}

TestProxy::TestProxy(Options options) : m_options(std::move(options))
{
    // -S: the proxy needs nothing beyond the standard library, and skipping
    // site-packages keeps its start fast.
    QStringList arguments{QStringLiteral("-S"), QStringLiteral(LUMATRA_TEST_PROXY),
                          QStringLiteral("--port"), QStringLiteral("0")};
    // The flags are independent: with both set, the proxy gets both and decides by itself which
    // answer wins.
    if (m_options.refuse)
        arguments << QStringLiteral("--refuse");
    if (!m_options.requireAuth.isEmpty())
        arguments << QStringLiteral("--require-auth") << m_options.requireAuth;

    m_process.start(QStringLiteral(LUMATRA_TEST_PYTHON), arguments);
    // Port 0 lets the system pick a free port, so the child has to report which one it got. A line
    // "PORT 40123" yields 40123, because mid(5) drops the five characters of the prefix. Any other
    // line leaves ok false and ends up in the exception text.
    const QByteArray line = m_process.readLine(15000).trimmed();
    bool ok = false;
    m_port = line.startsWith("PORT ") ? line.mid(5).toUShort(&ok) : 0;
    if (!ok || m_port == 0)
        fail(QStringLiteral("test proxy said: ") + QString::fromUtf8(line));
}

TestProxy::~TestProxy() = default;

QString TestProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString TestProxy::urlWithCredentials() const
{
    if (m_options.requireAuth.isEmpty())
        return url();
    // Only the first colon separates the two parts, so "user:a:b" gives the user "user" and the
    // password "a:b".
    const qsizetype colon = m_options.requireAuth.indexOf(QLatin1Char(':'));
    QUrl result(url());
    result.setUserName(m_options.requireAuth.left(colon));
    result.setPassword(m_options.requireAuth.mid(colon + 1));
    return result.toString(QUrl::FullyEncoded);
}

QByteArray TestProxy::control(const QByteArray &method, const QByteArray &path)
{
    // A plain socket, not QNetworkAccessManager: the harness must not depend
    // on the proxy settings or TLS setup that the tests are about.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    // One deadline covers connecting and reading together, so a slow trickle of data cannot extend
    // the wait with every piece.
    const QDeadlineTimer deadline(ControlTimeoutMs);
    if (!socket.waitForConnected(ControlTimeoutMs))
        fail(QStringLiteral("test proxy unreachable: ") + socket.errorString());
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                 QByteArray::number(m_port) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The proxy closes after its answer, so the answer is all that arrives
    // before the end of the connection.
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        if (socket.waitForReadyRead(int(deadline.remainingTime())))
            answer += socket.readAll();
    }
    // Picks up bytes that arrived together with the close, after which the loop no longer runs.
    answer += socket.readAll();
    // Still connected here means that the deadline ended the loop, not the proxy, so the answer
    // may be cut short.
    if (socket.state() == QAbstractSocket::ConnectedState)
        fail(QStringLiteral("test proxy: no complete answer to %1 %2 in time")
                 .arg(QString::fromLatin1(method), QString::fromLatin1(path)));

    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    // "HTTP/1.1 200 OK" splits into three parts and the second is the status. An empty answer has
    // no second part, gets status 0 and is rejected below.
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    const int status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
    if (headEnd < 0 || status < 200 || status >= 300)
        fail(QStringLiteral("test proxy: %1 %2 answered: %3")
                 .arg(QString::fromLatin1(method), QString::fromLatin1(path),
                      QString::fromUtf8(answer)));
    // The 4 skips the two line ends that close the head.
    return answer.mid(headEnd + 4);
}

QList<ProxiedRequest> TestProxy::requests()
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(control("GET", "/_proxy/log"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        fail(QStringLiteral("test proxy: its log is no JSON array: ") + error.errorString());
    QList<ProxiedRequest> result;
    for (const QJsonValue &value : document.array()) {
        const QJsonObject entry = value.toObject();
        result.append({entry.value(QStringLiteral("method")).toString().toLatin1(),
                       entry.value(QStringLiteral("target")).toString(),
                       entry.value(QStringLiteral("status")).toInt()});
    }
    return result;
}

void TestProxy::clearRequests()
{
    control("POST", "/_proxy/clear");
}

} // namespace lumatra_swir::testsupport
