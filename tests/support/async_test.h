/*
 * Lets a plain test function wait for asynchronous work by running a local event loop, either
 * until a coroutine finishes or until a condition holds. For coroutines, drive() stores the
 * outcome in a shared state and quits the loop, and await() turns that state into a return value
 * or an exception.
 */
#pragma once
// Runs a coroutine to completion on a local event loop. Tests only: the App never nests loops.
#include <QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>
#include <stdexcept>

namespace fvtest {

namespace detail {
// Shared ownership lets a coroutine that outlasts the timeout still write here after await() has
// left.
template <typename T> struct AwaitState {
    QPointer<QEventLoop> loop;
    bool done = false;
    // An optional cannot hold void, so a bool stands in.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->result.emplace(true);
        } else {
            state->result.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}
} // namespace detail

template <typename T> T await(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    detail::drive<T>(std::move(task), state);
    // The task may finish without suspending; quitting a loop before exec() has no effect, so the
    // loop is skipped then.
    if (!state->done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    state->loop = nullptr;
    if (state->error)
        std::rethrow_exception(state->error);
    if (!state->done)
        throw std::runtime_error("test coroutine did not finish in time");
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

// Spins the event loop until `pred` holds or `timeoutMs` passes; returns whether it held.
template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = 10000)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Asking again counts a condition that came true just as the time ran out.
    return pred();
}

} // namespace fvtest
