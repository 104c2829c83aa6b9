#pragma once
// The sender's video chain: BGRx frames in, VP8 RTP out, with realtime encoder settings.
//   appsrc ! videoscale ! videorate ! capsfilter ! queue leaky ! videoconvert ! vp8enc ! rtpvp8pay
// Scale, frame-rate cap and bit rate change while it runs (the sender parameters); frames
// arrive from any thread through pushFrame.
#include "media/key_frame_limiter.h"
#include "media/video_frame.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace fv {

namespace gst {
class FrameMeter;
}

// What the sender's parameters ask of the encoder. The encoder picks its own target bit rate
// for the picture it sends (defaultBitrate of the scaled size and frame rate) and holds it
// (quantizer up to 63, frames dropped when its buffer runs low); `maxBitrate` is a ceiling
// over that target, never the target itself, so a lifted cap of 50 Mbit/s changes nothing.
struct VideoEncoderSettings {
    double scaleDownBy = 1.0; // >= 1
    double maxFramerate = 30; // frames a second
    qint64 maxBitrate = 0;    // bits a second; 0: no ceiling
    bool active = true;
};

class VideoEncoderBin : public VideoFrameSink {
public:
    static constexpr int kPayloadType = 96;
    // Frames that may wait for the encoder while it works on a key frame.
    static constexpr int kQueuedFrames = 4;

    VideoEncoderBin();
    ~VideoEncoderBin() override;

    // The bin (floating until added to a pipeline) and its RTP source pad.
    GstElement* bin() const { return m_bin; }
    GstPad* srcPad() const;
    // Adds the bin to `pipeline` and, when it was taken from a PreparedVideoEncoder, lets it run
    // on there at once with the pipeline's clock and times. What it encodes waits at its source
    // pad until `releaseOutput` (after the pad is linked).
    void joinPipeline(GstElement* pipeline);
    void releaseOutput();

    // The SSRC of the packets (chosen by the sender so that its descriptions announce it
    // before the first frame) and the MID header extension written into each packet (id 0:
    // none).
    void setSsrc(quint32 ssrc);
    void setMidExtension(int id, const QString& mid);

    void pushFrame(const VideoFrame& frame) override;
    // The next frame is encoded as a key frame (the first picture of a new connection). Any
    // thread. The receiver's requests arrive through the RTP session and are spaced by a
    // KeyFrameLimiter: one that comes too soon after the last key frame is answered when the
    // spacing has passed. Either way, when no frame came for longer than a frame interval (a
    // still screen sends only keep-alive frames), the last frame is encoded again at once, so
    // the key frame does not wait for the next one.
    void requestKeyFrame();
    // Until the connection is up nothing that is encoded reaches the peer: the bin then takes
    // only a frame every kWaitingFrameIntervalUs, enough to start the encoder for the picture's
    // size, so that the first frame after the connection goes straight into an idle encoder.
    // Ending the wait asks for a key frame, unless the encoder has put out nothing yet: its
    // first frame is one.
    void setWaitingForConnection(bool waiting);
    static constexpr qint64 kWaitingFrameIntervalUs = 500'000;
    void apply(const VideoEncoderSettings& settings);
    VideoEncoderSettings settings() const;

    // Statistics filled from our own probes.
    struct Stats {
        int frameWidth = 0;
        int frameHeight = 0;
        double framesPerSecond = 0;
        quint64 framesEncoded = 0;
        quint64 framesDropped = 0; // dropped by the leaky queue while the encoder was busy
        qint64 targetBitrate = 0;
    };
    Stats stats() const;

    static qint64 defaultBitrate(int width, int height, double fps);

private:
    void updateCaps();
    void applyLocked();
    struct DueTimer;
    void forceKeyFrame();
    bool receiverAsksForKeyFrame();
    void keyFrameDue();
    void scheduleKeyFrame(qint64 dueUs);

    GstElement* m_bin = nullptr;
    GstElement* m_src = nullptr;
    GstElement* m_rate = nullptr;
    GstElement* m_filter = nullptr;
    GstElement* m_queue = nullptr;
    GstElement* m_encoder = nullptr;
    GstElement* m_pay = nullptr;
    int m_midExtensionId = 0;
    QString m_mid;
    mutable std::mutex m_mutex;
    VideoEncoderSettings m_settings;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    int m_outWidth = 0;
    int m_outHeight = 0;
    qint64 m_appliedBitrate = 0;
    std::unique_ptr<gst::FrameMeter> m_meter;
    std::atomic<quint64> m_queueIn{0};
    std::atomic<quint64> m_queueOut{0};
    bool m_waiting = false;
    qint64 m_lastWaitingFrameUs = 0;
    VideoFrame m_lastFrame;
    qint64 m_lastPushUs = 0;
    qint64 m_nextFrameUs = 0; // when the frame-rate cap takes the next frame
    // Frames are stamped with the running time of the pipeline the bin is in when they are
    // pushed, never earlier than the last one: a bin started in a pipeline of its own and then
    // moved (PreparedVideoEncoder) keeps its timestamps rising.
    std::mutex m_pushMutex;
    quint64 m_lastPts = 0;
    bool m_stamped = false;
    // While the bin moves between pipelines its output is held here (a blocking probe's id).
    friend class PreparedVideoEncoder;
    std::atomic<unsigned long> m_heldOutput{0};
    KeyFrameLimiter m_keyFrames;
    std::shared_ptr<DueTimer> m_dueTimer;
};

// An encoder made ahead of its connection for pictures of one size, in a pipeline of its own
// that throws away what it encodes: libvpx's start (tens of megabytes of buffers at 1080p,
// hundreds of milliseconds on a busy machine) and its first frame happen while the user still
// answers the consent question instead of after. A connection's sender takes it out of that
// pipeline into its own.
class PreparedVideoEncoder {
public:
    PreparedVideoEncoder(int width, int height);
    ~PreparedVideoEncoder();
    PreparedVideoEncoder(const PreparedVideoEncoder&) = delete;
    PreparedVideoEncoder& operator=(const PreparedVideoEncoder&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    // The encoder has put out its first frame.
    bool started() const;
    // The encoder, out of its pipeline (locked in its playing state until the caller's
    // pipeline takes it over, see VideoEncoderBin::adopt); null once taken. Any thread.
    std::shared_ptr<VideoEncoderBin> take();

private:
    const int m_width;
    const int m_height;
    mutable std::mutex m_mutex;
    std::shared_ptr<VideoEncoderBin> m_encoder;
    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
};

} // namespace fv
