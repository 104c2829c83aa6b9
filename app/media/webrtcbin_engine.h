#pragma once
// The App's WebRTC engine: peer connections over GStreamer's webrtcbin.
#include "media/rtc_engine.h"

#include <functional>

typedef struct _GstElement GstElement;

namespace fv {

class Clock;
class VideoEncoderBin;

struct WebrtcbinOptions {
    // Makes the element received sound is played on (a new, floating element with a sink
    // pad, or a bin with a ghost "sink" pad), called on a GStreamer thread when sound first
    // arrives. None, or a null element, plays on the default output (autoaudiosink).
    std::function<GstElement*()> audioOutput;
    // Called on the App's thread with the webrtcbin element of each new connection before it
    // starts, for an owner that watches or adjusts the elements webrtcbin makes inside.
    std::function<void(GstElement* webrtcbin)> prepare;
    // Hands a video sender the encoder made ahead (prepareVideoSender), or none: the sender then
    // makes its own. Set by the engine.
    std::function<std::shared_ptr<VideoEncoderBin>()> takePreparedEncoder;
};

class WebrtcbinEngine : public RtcEngine {
public:
    // `clock` drives the liveness monitor of every connection.
    explicit WebrtcbinEngine(Clock& clock, WebrtcbinOptions options = {});
    ~WebrtcbinEngine() override;
    std::shared_ptr<RtcPeerConnection> createPeerConnection(const RtcConfiguration& configuration) override;
    void prepareVideoSender(int width, int height) override;
    // Whether an encoder made ahead for this size has started (for tests and benchmarks).
    bool videoSenderPrepared(int width, int height) const;

private:
    Clock& m_clock;
    WebrtcbinOptions m_options;
    struct Prepared;
    std::shared_ptr<Prepared> m_prepared;
};

} // namespace fv
