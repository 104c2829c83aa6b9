/*
 * Supplies the delay functions that LinkTimings leaves empty by default and derives scaled copies
 * of a whole set. Start from standard(), then apply scaled() to it.
 */
#include "service/client_timings.h"

#include "service/link_timing.h"

#include <cmath>

namespace fv {

LinkTimings LinkTimings::standard()
{
    LinkTimings t;
    t.reconnectDelay = [](int attempt) {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(fv::reconnectDelay(attempt)).count());
    };
    t.holdReconnectDelay = [](int attempt) {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(fv::holdReconnectDelay(attempt)).count());
    };
    // Five seconds on top of the grace: 10 gives 15000 ms, 0 gives 5000.
    t.graceDelay = [](int seconds) { return qint64(seconds) * 1000 + 5000; };
    return t;
}

LinkTimings LinkTimings::scaled(double factor) const
{
    LinkTimings t = *this;
    const auto scale = [factor](qint64 ms) { return qint64(std::llround(double(ms) * factor)); };
    // The pointers lead into the copy, so the original set is unchanged. A new duration field has
    // to be listed here, or it keeps its full length in scaled sets.
    for (qint64* value : {&t.apiHeaderLimit, &t.socketReady, &t.heldSocketReady, &t.authentication, &t.closeChainWait,
                          &t.liveHeartbeatEvery, &t.liveWatchdogAfter, &t.watchdogAfter, &t.keychainSlowAfter,
                          &t.authConfigLimit, &t.wolDeleteLimit, &t.endReport, &t.endReportResend, &t.closer,
                          &t.requestTimeout, &t.refusalMemory, &t.authenticatedAnswer, &t.peerDisconnectWindow})
        *value = scale(*value);
    const auto wrap = [scale](std::function<qint64(int)> fn) -> std::function<qint64(int)> {
        // An empty function stays empty; wrapped, it would look callable and throw when called.
        if (!fn)
            return fn;
        return [fn, scale](int n) { return scale(fn(n)); };
    };
    t.reconnectDelay = wrap(reconnectDelay);
    t.holdReconnectDelay = wrap(holdReconnectDelay);
    t.graceDelay = wrap(graceDelay);
    return t;
}

} // namespace fv
