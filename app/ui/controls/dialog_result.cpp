/*
 * The dialog's signals and the suspended coroutine meet in one shared state: whichever signal
 * comes first stores the result and resumes the waiter.
 */
#include "ui/controls/dialog_result.h"

#include <QDialog>

#include <coroutine>
#include <memory>
#include <utility>

namespace fv {

QCoro::Task<int> dialogResult(QDialog* dialog, std::function<void()> show)
{
    // Held by shared_ptr because the connected lambdas can outlive the coroutine frame.
    struct State {
        std::coroutine_handle<> waiting;
        bool done = false;
        int result = QDialog::Rejected;
    };
    auto state = std::make_shared<State>();
    auto finish = [state](int result) {
        if (state->done)
            return;
        state->done = true;
        state->result = result;
        // The handle is cleared before resuming, since the resumed code may destroy the dialog and
        // re-enter through `destroyed`.
        if (auto waiting = std::exchange(state->waiting, {}))
            waiting.resume();
    };
    QObject::connect(dialog, &QDialog::finished, dialog, finish);
    QObject::connect(dialog, &QObject::destroyed, [finish] { finish(QDialog::Rejected); });
    show();
    struct Awaiter {
        std::shared_ptr<State> state;
        // If `show` already closed the dialog, the coroutine goes on without suspending, as no
        // later signal would resume it.
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiting = handle; }
        int await_resume() const noexcept { return state->result; }
    };
    Awaiter closed{state};
    const int result = co_await closed;
    co_return result;
}

} // namespace fv
