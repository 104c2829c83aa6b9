#include "helper/native_desktop.h"

#include "x11/x11_guard.h"
#include "x11/x11_sink.h"

namespace fv::input::native {

// The X11 sink ignores the stop flag: every call it makes returns promptly.
std::unique_ptr<InputSink> desktop(SharedStopFlag)
{
    return x11::X11Sink::connect();
}

std::unique_ptr<WindowGuard> desktopGuard(InputSink& sink)
{
    auto* x11Sink = dynamic_cast<x11::X11Sink*>(&sink);
    if (!x11Sink || !x11Sink->connection())
        return nullptr;
    return std::make_unique<x11::X11Guard>(x11Sink->connection(), *x11Sink);
}

} // namespace fv::input::native
