#include "desk/session_tab.h"

#include "media/video_renderer.h"
#include "platform/clock.h"
#include "service/service_link.h"
#include "session/session.h"

namespace fv {

SessionTab::SessionTab() : renderer(std::make_unique<VideoRenderer>()) {}

SessionTab::~SessionTab()
{
    // The session goes first: its peer connection closes while its picture still exists.
    session.reset();
    cancelTimer(ownRequestTimer);
}

} // namespace fv
