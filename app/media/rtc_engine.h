#pragma once
// The WebRTC engine: makes peer connections from a configuration, and the local tracks and
// streams the App sends. `WebrtcbinEngine` (webrtcbin_engine.h) is the real one; tests have
// one that joins the peers of one process in memory.
#include "media/ice_config.h"
#include "media/media_stream.h"
#include "media/rtc_peer_connection.h"

#include <memory>

namespace fv {

class RtcEngine {
public:
    virtual ~RtcEngine() = default;
    // Throws RtcError when the configuration cannot be used.
    virtual std::shared_ptr<RtcPeerConnection> createPeerConnection(const RtcConfiguration& configuration) = 0;

    // Pictures of this size will soon be sent (a request is being answered): an engine that
    // encodes them may start its encoder now, for the next connection that sends video to take.
    // A size of 0 x 0 lets go of what was started. Engines with nothing to start ignore it.
    virtual void prepareVideoSender(int width, int height)
    {
        (void)width;
        (void)height;
    }

    std::shared_ptr<LocalVideoTrack> createLocalVideoTrack(const QString& id = {});
    std::shared_ptr<MediaStream> createMediaStream(const QString& id = {});
};

} // namespace fv
