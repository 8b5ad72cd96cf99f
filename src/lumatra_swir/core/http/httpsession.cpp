/*
 * Runs HTTP transfers through curl's multi interface on the Qt event loop, with send() as a
 * coroutine. For each address in a chain of redirects send() makes a transfer, hands it to _multi
 * and suspends. Completion by curl, a timer or stop() leads to end(), which records the outcome
 * and resumes send() from the event loop. _current and _finished are shared by all of these, so
 * the first to end a transfer decides its result.
 */
#include "lumatra_swir/core/http/httpsession.h"

#include "lumatra_swir/core/http/curltransfer.h"
#include "lumatra_swir/core/http/headers.h"

#include <utility>

namespace lumatra_swir::core::http {

namespace {

// "60 s", or "250 ms" for a limit that is not whole seconds.
QString durationText(std::chrono::milliseconds duration)
{
    // 60000 ms reads "60 s", but 1500 ms stays "1500 ms" rather than being rounded.
    return duration.count() % 1000 == 0 ? QStringLiteral("%1 s").arg(duration.count() / 1000)
                                        : QStringLiteral("%1 ms").arg(duration.count());
}

} // namespace

HttpSession::HttpSession()
    : _multi([this](CURL *transfer, CURLcode result) { finished(transfer, result); })
{
    _wholeTimer.setSingleShot(true);
    // A coarse timer may end a little early: the limit is a promise.
    _wholeTimer.setTimerType(Qt::PreciseTimer);
    _inactivityTimer.setSingleShot(true);
    connect(&_wholeTimer, &QTimer::timeout, this, [this] {
        // _current stays set between end() and the resumption of send(); _finished is what keeps a
        // second ending from replacing the first.
        if (_current && !_finished) {
            _multi.remove(_current->handle());
            end(HttpError(HttpError::Kind::TimedOut, QStringLiteral("A time limit ran out"),
                          _currentAddress));
        }
    });
    connect(&_inactivityTimer, &QTimer::timeout, this, [this] { checkInactivity(); });
}

HttpSession::~HttpSession() = default;

QCoro::Task<HttpResponse> HttpSession::send(HttpRequest request)
{
    if (const std::optional<QString> problem = unsendableHeader(request.headers))
        throw HttpError(HttpError::Kind::UnsafeHeader, *problem, request.address);
    struct Timers
    {
        HttpSession *session;
        ~Timers()
        {
            session->_wholeTimer.stop();
            session->_inactivityTimer.stop();
        }
    } const timers{this};
    // Started once, before the loop, so all redirects share this limit, while the inactivity timer
    // starts afresh for each transfer.
    if (request.limits.whole.count() > 0)
        _wholeTimer.start(request.limits.whole);
    _inactivityLimit = request.limits.inactivity;

    QUrl address = request.address;
    for (int followed = 0;; ++followed) {
        // An earlier round may have read the body, so a further one takes it from the start again.
        if (followed > 0 && request.body)
            request.body->rewind();
        CurlTransfer transfer(request, address, followed, [this] { moved(); });
        _current = &transfer;
        _currentAddress = address;
        _finished = false;
        _failure.reset();
        _lastMove.start();
        if (_inactivityLimit.count() > 0)
            _inactivityTimer.start(_inactivityLimit);
        _multi.add(transfer.handle());
        co_await Done{this};
        // The transfer is local to this round of the loop, so the pointer is cleared before a
        // throw, a return or the next round destroys it.
        _current = nullptr;
        if (_failure)
            throw *_failure;
        // _result belongs to this transfer only when finished() ended it; the other endings set
        // _failure and have thrown above.
        HttpResponse answer = transfer.outcome(_result);
        if (!transfer.next())
            co_return answer;
        address = *transfer.next();
    }
}

void HttpSession::stop()
{
    if (!_current || _finished)
        return;
    _multi.remove(_current->handle());
    end(HttpError(HttpError::Kind::Stopped, QStringLiteral("The request was stopped"),
                  _currentAddress));
}

void HttpSession::finished(CURL *transfer, CURLcode result)
{
    if (!_current || _current->handle() != transfer || _finished)
        return;
    _result = result;
    end(std::nullopt);
}

void HttpSession::end(std::optional<HttpError> failure)
{
    _finished = true;
    _failure = std::move(failure);
    _inactivityTimer.stop();
    // Resumed from the event loop: the caller may destroy this session, and
    // curl may be the one calling here.
    QTimer::singleShot(0, this, [this] {
        // _waiting is emptied before the resumption, because send() may follow a redirect and wait
        // again before resume() returns.
        if (const std::coroutine_handle<> waiting = std::exchange(_waiting, {}))
            waiting.resume();
    });
}

void HttpSession::moved()
{
    _lastMove.start();
}

void HttpSession::checkInactivity()
{
    if (!_current || _finished)
        return;
    const std::chrono::milliseconds quiet{_lastMove.elapsed()};
    // moved() only notes the time and leaves the timer running. With a limit of 30 s and the last
    // movement 12 s ago, the timer is set for the remaining 18 s.
    if (quiet < _inactivityLimit) {
        _inactivityTimer.start(_inactivityLimit - quiet);
        return;
    }
    _multi.remove(_current->handle());
    end(HttpError(
        HttpError::Kind::Stalled,
        QStringLiteral("Nothing arrived or went out for %1").arg(durationText(_inactivityLimit)),
        _currentAddress));
}

} // namespace lumatra_swir::core::http
