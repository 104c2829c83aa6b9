#pragma once
// Waiting for a dialog's answer inside a coroutine, without a nested event loop.
#include <QCoro/QCoroTask>

#include <functional>

class QDialog;

namespace fv {

// Watches `dialog`, calls `show` to put it on screen, and completes with its result once it
// has closed (rejected when it is destroyed first). The awaiting coroutine resumes inside the
// dialog's `finished`.
QCoro::Task<int> dialogResult(QDialog* dialog, std::function<void()> show);

} // namespace fv
