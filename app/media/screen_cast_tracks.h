#pragma once
// The WebRTC layer's end of a shared screen. The display-media binding of the app executable
// asks it for a local stream with one screen-cast video track, then feeds the returned sink
// with captured frames; the App later finds the stream under its id.
#include "media/video_frame.h"

#include <QString>
#include <memory>

namespace fv {

class ScreenCastTracks {
public:
    virtual ~ScreenCastTracks() = default;

    // Makes a video source for screen casts and a live local video track on it under
    // `trackId`, in a new local stream under `streamId`. The returned sink is the source's
    // frame input: it takes frames from any thread for as long as the stream is kept.
    virtual std::shared_ptr<VideoFrameSink> createScreenCastTrack(const QString& streamId, const QString& trackId) = 0;

    // Forgets the stream and its tracks: its capture has stopped or could not start.
    virtual void releaseStream(const QString& streamId) = 0;
};

} // namespace fv
