#pragma once
// Closing a session's resources one after another, each with at most 3 s to finish.
#include <QCoroTask>
#include <QString>
#include <functional>
#include <vector>

namespace fv {

class Clock;

struct CloseFailure {
    int index = 0;         // position of the closer in the list
    bool timedOut = false; // the closer did not finish within its time
    QString message;       // what went wrong, for the log
};

using Closer = std::function<QCoro::Task<void>()>;

inline constexpr qint64 kCloserTimeoutMs = 3000;

// Calls the closers in list order, awaiting each for at most 3 s on `clock`. A failure or a
// time-out is recorded and the next closer runs; a closer that runs late keeps running on its
// own (it and everything it captured stay alive until it finishes). The result lists the
// failures, empty when every closer finished in time.
QCoro::Task<std::vector<CloseFailure>> closeResources(std::vector<Closer> closers, Clock& clock);

} // namespace fv
