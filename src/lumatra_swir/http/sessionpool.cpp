/*
 * Lends sessions by handing over ownership: take() removes an idle one from the pool, and
 * giveBack() adds it again.
 */
#include "lumatra_swir/http/sessionpool.h"

#include <QThread>

#include <algorithm>

namespace lumatra_swir::http {

std::unique_ptr<HttpSession> SessionPool::take()
{
    const auto here = std::find_if(m_idle.begin(), m_idle.end(), [](const auto &session) {
        return session->thread() == QThread::currentThread();
    });
    if (here == m_idle.end())
        return std::make_unique<HttpSession>();
    std::unique_ptr<HttpSession> session = std::move(*here);
    // The move left a null pointer here, which the next search would dereference.
    m_idle.erase(here);
    return session;
}

void SessionPool::giveBack(std::unique_ptr<HttpSession> session)
{
    m_idle.push_back(std::move(session));
}

} // namespace lumatra_swir::http
