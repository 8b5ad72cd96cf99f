#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "support/hostprocess.h"

namespace lumatra_swir::testsupport {

// One request the proxy was asked to proxy, whatever it answered.
struct ProxiedRequest
{
    QByteArray method; // CONNECT, GET, POST, ...
    QString target;    // "host:port" for CONNECT, the absolute URL for plain HTTP
    // What the client was answered: 200 for an open tunnel, the origin's
    // status for plain HTTP, or the proxy's own 403, 407 or 502.
    int status = 0;
};

// The HTTP proxy (proxy/connectproxy.py) in a child process on a free
// loopback port: it tunnels CONNECT, forwards plain HTTP in absolute form and
// logs every request it is asked to proxy, so a test can prove that traffic
// went through a proxy or that it did not. Stopped when this object goes.
// Use it from the thread that created it.
class TestProxy
{
public:
    struct Options
    {
        bool refuse = false; // 403 Forbidden for every request to be proxied
        // "user:password": 407 with a Basic challenge unless the request's
        // Proxy-Authorization carries exactly these.
        QString requireAuth;
    };

    TestProxy();
    explicit TestProxy(Options options);
    ~TestProxy();
    TestProxy(const TestProxy &) = delete;
    TestProxy &operator=(const TestProxy &) = delete;

    QString url() const; // http://127.0.0.1:<port>, no trailing "/"
    // url() with the required credentials in it (percent-encoded), as a user
    // writes them into https_proxy; url() when none are required.
    QString urlWithCredentials() const;
    quint16 port() const { return m_port; }

    // In the order they arrived. Throws std::runtime_error when the proxy
    // cannot be asked.
    QList<ProxiedRequest> requests();
    void clearRequests();

private:
    // One request to the proxy's own control interface; returns the body.
    QByteArray control(const QByteArray &method, const QByteArray &path);

    Options m_options;
    HostProcess m_process;
    quint16 m_port = 0;
};

} // namespace lumatra_swir::testsupport
