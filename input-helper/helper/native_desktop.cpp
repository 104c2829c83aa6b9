/*
 * Supplies an UnavailableSink carrying the reason as the desktop sink, and no window guard to go
 * with it.
 */
#include "helper/native_desktop.h"

#include "helper/unavailable_sink.h"

namespace fv::input::native {

std::unique_ptr<InputSink> desktop(SharedStopFlag) {
    return std::make_unique<UnavailableSink>("Native input is unavailable: this build has no desktop input sink");
}

std::unique_ptr<WindowGuard> desktopGuard(InputSink &) { return nullptr; }

} // namespace fv::input::native
