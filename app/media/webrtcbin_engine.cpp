/*
 * Hands out peer connections and keeps at most one video encoder built ahead of need. The encoder
 * sits in a shared, mutex-guarded slot: prepareVideoSender() fills, replaces or empties it, and a
 * connection's sender takes it out through the takePreparedEncoder option, which leaves the slot
 * empty.
 */
#include "media/webrtcbin_engine.h"

#include "media/gst_support.h"
#include "media/video_encoder_bin.h"
#include "media/webrtcbin_peer_connection.h"

#include <mutex>

namespace fv {

struct WebrtcbinEngine::Prepared {
    std::mutex mutex;
    std::unique_ptr<PreparedVideoEncoder> encoder;

    std::shared_ptr<VideoEncoderBin> take()
    {
        std::unique_ptr<PreparedVideoEncoder> taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(encoder);
        }
        return taken ? taken->take() : nullptr;
    }
};

WebrtcbinEngine::WebrtcbinEngine(Clock& clock, WebrtcbinOptions options)
    : m_clock(clock), m_options(std::move(options)), m_prepared(std::make_shared<Prepared>())
{
    // The lambda holds its own reference to the slot instead of the engine, so a connection that
    // outlives the engine can still call it.
    m_options.takePreparedEncoder = [prepared = m_prepared] { return prepared->take(); };
    // The engine is made at start-up, long before the first request is accepted.
    gst::prepareInBackground();
}

WebrtcbinEngine::~WebrtcbinEngine()
{
    prepareVideoSender(0, 0);
    gst::finishPreparation();
}

std::shared_ptr<RtcPeerConnection> WebrtcbinEngine::createPeerConnection(const RtcConfiguration& configuration)
{
    return std::make_shared<WebrtcbinPeerConnection>(configuration, m_clock, m_options);
}

void WebrtcbinEngine::prepareVideoSender(int width, int height)
{
    // Declared before the lock so that it is destroyed after the mutex is released: tearing down
    // an old encoder then holds up no sender.
    std::unique_ptr<PreparedVideoEncoder> dropped;
    std::lock_guard lock(m_prepared->mutex);
    auto& encoder = m_prepared->encoder;
    if (width <= 0 || height <= 0) {
        dropped = std::move(encoder);
        return;
    }
    if (encoder && encoder->width() == width && encoder->height() == height)
        return;
    dropped = std::move(encoder);
    encoder = std::make_unique<PreparedVideoEncoder>(width, height);
}

bool WebrtcbinEngine::videoSenderPrepared(int width, int height) const
{
    std::lock_guard lock(m_prepared->mutex);
    const auto& encoder = m_prepared->encoder;
    return encoder && encoder->width() == width && encoder->height() == height && encoder->started();
}

} // namespace fv
