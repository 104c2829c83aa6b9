#pragma once

#include "helper/input_sink.h"
#include "helper/window_guard.h"

#include <memory>

namespace fv::input::native {

// The sink of this desktop. Never fails: when native input cannot work the
// sink says why through reason().
std::unique_ptr<InputSink> desktop(SharedStopFlag stop);

// The window guard that goes with an available desktop sink.
std::unique_ptr<WindowGuard> desktopGuard(InputSink& sink);

} // namespace fv::input::native
