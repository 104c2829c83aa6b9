#pragma once
// Awaiting the next emission of a Qt signal, resuming the coroutine directly inside the
// emission (QCoro's own signal awaiter resumes through the event loop, which would let a
// manual clock run ahead of the code it drives). The slot takes no arguments, so signals
// with a private tag (QPrivateSignal) are safe to await too.
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <memory>

namespace fv {

template <typename Object, typename Signal> class NextSignal {
public:
    NextSignal(Object* object, Signal signal) : m_object(object), m_signal(signal) {}
    bool await_ready() const noexcept { return m_object.isNull(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(
            m_object.data(), m_signal, m_object.data(),
            [handle, connection]() {
                QObject::disconnect(*connection);
                handle.resume();
            },
            Qt::DirectConnection);
    }
    void await_resume() const noexcept {}

private:
    QPointer<Object> m_object;
    Signal m_signal;
};

// co_await nextSignal(timer, &Timer::timeout);
template <typename Object, typename Signal> NextSignal<Object, Signal> nextSignal(Object* object, Signal signal)
{
    return {object, signal};
}

} // namespace fv
