#pragma once

#include <QString>

#include "support/hostprocess.h"

namespace lumatra_swir::testsupport {

// An HTTP/2 front (h2front/h2front.py, Debian's nghttpx) in a child process
// on a free loopback port, before the HTTPS test server on `backendPort`: a
// client that offers h2 through ALPN speaks HTTP/2 with the front, which
// passes every request on to the test server over HTTP/1.1, so the
// server's overrides and request log work through it unchanged. It presents
// the build's server certificate and checks the test server's against the
// test certificate authority. Stopped when this object goes. Use it from the
// thread that created it.
class Http2Front
{
public:
    // Throws std::runtime_error when nghttpx is missing or does not come up.
    explicit Http2Front(quint16 backendPort);
    ~Http2Front();
    Http2Front(const Http2Front &) = delete;
    Http2Front &operator=(const Http2Front &) = delete;

    // Where nghttpx is (PATH, then the sbin folders Debian puts it in), or
    // empty when it is not installed.
    static QString nghttpxPath();

    QString baseUrl() const; // https://127.0.0.1:<port>, no trailing "/"
    quint16 port() const { return m_port; }

private:
    HostProcess m_process;
    quint16 m_port = 0;
};

} // namespace lumatra_swir::testsupport
