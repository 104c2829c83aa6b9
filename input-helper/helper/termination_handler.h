#pragma once

#include <functional>

namespace fv::input {

// Waits for SIGINT, SIGTERM and SIGHUP on a thread of its own and runs the
// callback after each; the signals no longer end the process by themselves.
// Also arms the parent-death signal as a backstop to the main loop's parent
// check: it wakes the same thread, which runs onParentDeath. Must be installed
// before any other thread starts, so that every thread inherits the mask.
// False when it cannot be installed.
bool installTerminationHandler(std::function<void()> onTermination, std::function<void()> onParentDeath);

} // namespace fv::input
