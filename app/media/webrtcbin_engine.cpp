#include "media/webrtcbin_engine.h"

#include "media/gst_support.h"
#include "media/webrtcbin_peer_connection.h"

namespace fv {

WebrtcbinEngine::WebrtcbinEngine(Clock& clock, WebrtcbinOptions options) : m_clock(clock), m_options(std::move(options))
{
    // The engine is made at start-up, long before the first request is accepted.
    gst::prepareInBackground();
}

WebrtcbinEngine::~WebrtcbinEngine()
{
    gst::finishPreparation();
}

std::shared_ptr<RtcPeerConnection> WebrtcbinEngine::createPeerConnection(const RtcConfiguration& configuration)
{
    return std::make_shared<WebrtcbinPeerConnection>(configuration, m_clock, m_options);
}

} // namespace fv
