#pragma once
// The orderly exit when the main window closes: the App gets a bounded time to end its
// sessions (so that their "app_closed" ends reach the service), then the application quits.
#include "platform/clock.h"
#include "platform/method_channel.h"

#include <functional>

namespace fv {

// The App's end: "closing" (no argument), answered once its sessions have ended.
inline const QString kLifecycleChannel = QStringLiteral("com.farolivent/lifecycle");
// How long the sessions' ends may take before the application quits anyway.
inline constexpr qint64 kExitGraceMs = 2000;

// Tells the App that the application is closing, waits for its answer at most kExitGraceMs on
// `clock`, runs `beforeQuit`, then `quit`. Failures of the App's end never stop the exit.
QCoro::Task<void> exitApplication(MethodChannel* lifecycle, Clock& clock, std::function<void()> beforeQuit,
                                  std::function<void()> quit);

} // namespace fv
