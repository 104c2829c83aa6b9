#pragma once
// The App's WebRTC engine: peer connections over GStreamer's webrtcbin.
#include "media/rtc_engine.h"

namespace fv {

class Clock;

class WebrtcbinEngine : public RtcEngine {
public:
    // `clock` drives the liveness monitor of every connection.
    explicit WebrtcbinEngine(Clock& clock);
    std::shared_ptr<RtcPeerConnection> createPeerConnection(const RtcConfiguration& configuration) override;

private:
    Clock& m_clock;
};

} // namespace fv
