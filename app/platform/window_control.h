#pragma once
// The App's end of the window channel: bring the window forward, minimise it, switch it to
// full screen. Failures never reach the callers.
#include "platform/method_channel.h"

namespace fv {

class WindowControl {
public:
    // Null channel: the process-wide `com.farolivent/window`.
    static QCoro::Task<void> present(MethodChannel* channel = nullptr);
    // True when the call completed; any error (such as "UNAVAILABLE" once the window is gone) gives false.
    static QCoro::Task<bool> minimize(MethodChannel* channel = nullptr);
    static QCoro::Task<void> setFullscreen(bool on, MethodChannel* channel = nullptr);
};

} // namespace fv
