#pragma once

#include "lumatra_swir/http/httpsession.h"

#include <memory>
#include <vector>

namespace lumatra_swir::http {

// Sessions kept open between the operations of one client: an operation
// takes a session for its requests and gives it back when they succeeded,
// so that the next operation goes out on a connection that is open already.
// A new connection costs a TCP and a TLS handshake and a TLS context (the
// trust store parsed again): for a folder of small files that was most of
// the work. A session whose operation failed is not given back: its
// connection may be in any state.
//
// As many sessions as operations ran at once, no more. A session serves
// only the thread that made it (its timers and sockets live on that
// thread's event loop).
class SessionPool
{
public:
    SessionPool() = default;
    SessionPool(const SessionPool &) = delete;
    SessionPool &operator=(const SessionPool &) = delete;

    // An idle session of this thread, or a new one.
    std::unique_ptr<HttpSession> take();
    void giveBack(std::unique_ptr<HttpSession> session);

private:
    std::vector<std::unique_ptr<HttpSession>> m_idle;
};

} // namespace lumatra_swir::http
