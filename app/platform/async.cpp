/*
 * Runs tasks that nobody awaits and keeps queued handlers in order. startDetached wraps its task
 * in guarded, which passes an exception to the reporter or the failure log. OrderedQueue has at
 * most one drain loop, which shares its State through a shared_ptr and so can outlive the queue.
 */
#include "platform/async.h"

namespace fv {

namespace {
QCoro::Task<void> guarded(QCoro::Task<void> task, ErrorReporter onError)
{
    try {
        co_await std::move(task);
    } catch (...) {
        if (onError)
            onError(std::current_exception());
        else
            logFailure(QStringLiteral("A background task"), std::current_exception());
    }
}
} // namespace

void startDetached(QCoro::Task<void> task, ErrorReporter onError)
{
    // QCoro tasks start at once and free themselves when they finish unawaited.
    guarded(std::move(task), std::move(onError));
}

QString describe(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
    return {};
}

OrderedQueue::OrderedQueue(ErrorReporter onError) : m_state(std::make_shared<State>())
{
    m_state->onError = std::move(onError);
}

OrderedQueue::~OrderedQueue()
{
    // A handler already running is not cancelled; its drain sees this flag once the handler ends,
    // and stops.
    m_state->alive = false;
    m_state->pending.clear();
}

void OrderedQueue::enqueue(Handler handler)
{
    m_state->pending.push_back(std::move(handler));
    // A running drain reaches the new handler by itself; a second loop would let two handlers
    // overlap.
    if (!m_state->running)
        drain(m_state);
}

QCoro::Task<void> OrderedQueue::drain(std::shared_ptr<State> state)
{
    state->running = true;
    while (state->alive && !state->pending.empty()) {
        // Held in a local until the await ends, because a coroutine lambda reads its captures from
        // the closure object.
        Handler next = std::move(state->pending.front());
        state->pending.pop_front();
        try {
            co_await next();
        } catch (...) {
            if (!state->alive)
                continue;
            if (state->onError)
                state->onError(std::current_exception());
            else
                logFailure(QStringLiteral("A queued handler"), std::current_exception());
        }
    }
    state->running = false;
}

} // namespace fv
