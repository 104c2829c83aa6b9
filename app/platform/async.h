#pragma once
// Coroutine helpers on QCoro: work on a background worker, a time limit around a task,
// tasks started and not awaited whose failure is reported, and an ordered queue of
// asynchronous handlers.
#include "platform/clock.h"
#include "platform/failure_log.h"
#include "platform/signal_await.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace fv {

// Runs `fn` on Qt's global thread pool and resumes the awaiting coroutine on its own thread
// with the result.
template <typename Fn> auto runInBackground(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>>
{
    co_return co_await QtConcurrent::run(std::move(fn));
}

class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("timed out") {}
};

namespace detail {
class Completion : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void done();
};

template <typename T> struct RaceState {
    Completion signal;
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
};
template <> struct RaceState<void> {
    Completion signal;
    bool finished = false;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<void> feed(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finished = true;
    Q_EMIT state->signal.done();
}
} // namespace detail

// Awaits `task` for at most `ms` on `clock`; throws TimeoutError when time runs out first.
// The task is not cancelled: it runs on and its result is dropped.
template <typename T> QCoro::Task<T> withTimeout(QCoro::Task<T> task, qint64 ms, Clock& clock)
{
    auto state = std::make_shared<detail::RaceState<T>>();
    auto running = detail::feed<T>(std::move(task), state);
    if (!state->finished) {
        auto timer = clock.createTimer();
        QObject::connect(timer.get(), &Timer::timeout, &state->signal, &detail::Completion::done);
        timer->start(ms);
        co_await nextSignal(&state->signal, &detail::Completion::done);
        timer->stop();
        if (!state->finished)
            timer.release()->deleteLater(); // still inside its own emission
    }
    if (!state->finished)
        throw TimeoutError();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*state->value);
}

// Starts `task` without awaiting it; a failure goes to `onError`, or without one to the failure
// log (failure_log.h), never nowhere.
void startDetached(QCoro::Task<void> task, ErrorReporter onError = {});

// Describes an exception for a log line or an error report.
QString describe(std::exception_ptr error);

// Runs asynchronous handlers one after another in the order they were queued: each with all
// its waits finished before the next starts. A failing handler is reported (to `onError`, or
// without one to the failure log) and does not block the queue. Destroying the queue drops the handlers not yet
// started.
class OrderedQueue {
public:
    using Handler = std::function<QCoro::Task<void>()>;
    explicit OrderedQueue(ErrorReporter onError = {});
    ~OrderedQueue();
    void enqueue(Handler handler);
    bool idle() const { return !m_state->running && m_state->pending.empty(); }
    int pending() const { return int(m_state->pending.size()); }

private:
    struct State {
        std::deque<Handler> pending;
        bool running = false;
        bool alive = true;
        ErrorReporter onError;
    };
    static QCoro::Task<void> drain(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace fv
