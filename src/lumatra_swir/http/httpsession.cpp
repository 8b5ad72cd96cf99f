/*
 * Runs a request as a coroutine on curl's multi interface, with a fresh transfer for each address
 * in a chain of redirects. send() adds the transfer and suspends; curl's completion, a time limit
 * or stop() calls end(), which records the outcome and has the event loop resume send().
 * m_finished marks a transfer whose outcome is settled, so that later events for it are ignored.
 * m_current points to a transfer living in send()'s own frame.
 */
#include "lumatra_swir/http/httpsession.h"

#include "lumatra_swir/http/curltransfer.h"
#include "lumatra_swir/http/headers.h"

#include <utility>

namespace lumatra_swir::http {

namespace {

// "60 s", or "250 ms" for a limit that is not whole seconds.
QString durationText(std::chrono::milliseconds duration)
{
    return duration.count() % 1000 == 0 ? QStringLiteral("%1 s").arg(duration.count() / 1000)
                                        : QStringLiteral("%1 ms").arg(duration.count());
}

} // namespace

HttpSession::HttpSession()
    : m_multi([this](CURL *transfer, CURLcode result) { finished(transfer, result); })
{
    m_wholeTimer.setSingleShot(true);
    // A coarse timer may end a little early: the limit is a promise.
    m_wholeTimer.setTimerType(Qt::PreciseTimer);
    m_inactivityTimer.setSingleShot(true);
    connect(&m_wholeTimer, &QTimer::timeout, this, [this] {
        if (m_current && !m_finished) {
            m_multi.remove(m_current->handle());
            end(HttpError(HttpError::Failure::TimedOut, QStringLiteral("A time limit ran out"),
                          m_currentAddress, m_current->shownProxy()));
        }
    });
    connect(&m_inactivityTimer, &QTimer::timeout, this, [this] { checkInactivity(); });
}

HttpSession::~HttpSession() = default;

QCoro::Task<HttpResponse> HttpSession::send(HttpRequest request)
{
    if (const std::optional<QString> problem = unsendableHeader(request.headers))
        throw HttpError(HttpError::Failure::UnsafeHeader, *problem, request.address);
    // A guard object, so that both timers stop whether send() returns or throws.
    struct Timers
    {
        HttpSession *session;
        ~Timers()
        {
            session->m_wholeTimer.stop();
            session->m_inactivityTimer.stop();
        }
    } const timers{this};
    // Started once, before the loop, so the limit spans all redirects: with 60 s, a redirect that
    // took 50 s leaves 10 s for the rest. Zero sets no limit.
    if (request.limits.whole.count() > 0)
        m_wholeTimer.start(request.limits.whole);
    m_inactivityLimit = request.limits.inactivity;

    QUrl address = request.address;
    for (int followed = 0;; ++followed) {
        if (followed > 0 && request.body)
            request.body->rewind();
        CurlTransfer transfer(request, address, followed, [this] { moved(); });
        m_current = &transfer;
        m_currentAddress = address;
        // Cleared before the transfer is added, because finished(), stop() and both timers ignore
        // a transfer while this is true.
        m_finished = false;
        m_failure.reset();
        m_lastMove.start();
        if (m_inactivityLimit.count() > 0)
            m_inactivityTimer.start(m_inactivityLimit);
        m_multi.add(transfer.handle());
        co_await Done{this};
        m_current = nullptr;
        // After a time limit or stop(), m_result does not belong to this transfer, so the failure
        // is thrown before it is read.
        if (m_failure)
            throw *m_failure;
        HttpResponse answer = transfer.outcome(m_result);
        if (!transfer.next())
            co_return answer;
        address = *transfer.next();
    }
}

void HttpSession::stop()
{
    if (!m_current || m_finished)
        return;
    // The transfer must be off the multi handle before send() resumes and destroys it.
    m_multi.remove(m_current->handle());
    end(HttpError(HttpError::Failure::Stopped, QStringLiteral("The request was stopped"),
                  m_currentAddress));
}

void HttpSession::finished(CURL *transfer, CURLcode result)
{
    if (!m_current || m_current->handle() != transfer || m_finished)
        return;
    m_result = result;
    end(std::nullopt);
}

void HttpSession::end(std::optional<HttpError> failure)
{
    m_finished = true;
    m_failure = std::move(failure);
    m_inactivityTimer.stop();
    // Resumed from the event loop: the caller may destroy this session, and
    // curl may be the one calling here.
    QTimer::singleShot(0, this, [this] {
        // The handle is cleared before resuming, since send() may follow a redirect and store a
        // new one during resume().
        if (const std::coroutine_handle<> waiting = std::exchange(m_waiting, {}))
            waiting.resume();
    });
}

void HttpSession::moved()
{
    // Runs whenever bytes move, so it only restarts a clock and leaves the timer alone;
    // checkInactivity() makes up the difference.
    m_lastMove.start();
}

void HttpSession::checkInactivity()
{
    if (!m_current || m_finished)
        return;
    const std::chrono::milliseconds quiet{m_lastMove.elapsed()};
    // The timer ran out but something moved meanwhile, so only the remainder is waited for: with a
    // 30 s limit and the last move 12 s ago, 18 s.
    if (quiet < m_inactivityLimit) {
        m_inactivityTimer.start(m_inactivityLimit - quiet);
        return;
    }
    m_multi.remove(m_current->handle());
    QString reason =
        QStringLiteral("Nothing arrived or went out for %1").arg(durationText(m_inactivityLimit));
    if (const std::optional<QString> proxy = m_current->shownProxy())
        reason += QStringLiteral(", through the proxy %1").arg(*proxy);
    end(HttpError(HttpError::Failure::Stalled, reason, m_currentAddress));
}

} // namespace lumatra_swir::http
