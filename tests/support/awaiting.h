#pragma once

// Running coroutines to their end inside a test, and catching what they throw.

#include <QtDebug>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace lumatra_swir::testsupport {

// Runs `task` to its end on a nested event loop and hands back its result or
// throws its exception.
template<typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr failure;
    const auto runner = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    QCoro::waitFor(runner());
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

inline void await(QCoro::Task<> task)
{
    std::exception_ptr failure;
    const auto runner = [&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
    };
    QCoro::waitFor(runner());
    if (failure)
        std::rethrow_exception(failure);
}

// The exception of type E that `action` throws, or none (any other exception
// is reported and counts as none).
template<typename E, typename Action> std::optional<E> thrown(Action &&action)
{
    try {
        action();
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        qWarning() << "unexpected exception:" << other.what();
    }
    return std::nullopt;
}

} // namespace lumatra_swir::testsupport
