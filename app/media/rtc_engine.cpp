/*
 * Creates local tracks and streams the same way for every engine, as plain shared objects.
 */
#include "media/rtc_engine.h"

namespace fv {

std::shared_ptr<LocalVideoTrack> RtcEngine::createLocalVideoTrack(const QString& id)
{
    return std::make_shared<LocalVideoTrack>(id);
}

std::shared_ptr<MediaStream> RtcEngine::createMediaStream(const QString& id)
{
    return std::make_shared<MediaStream>(id);
}

} // namespace fv
