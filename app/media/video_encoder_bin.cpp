#include "media/video_encoder_bin.h"

#include "media/gst_support.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gst/rtp/rtp.h>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace fv {

// A key frame put off by the limiter is made from the system clock's thread when it is due.
// The callback may still run while the bin goes away: it reaches the bin only under the mutex.
struct VideoEncoderBin::DueTimer {
    std::mutex mutex;
    VideoEncoderBin* owner = nullptr;
    GstClock* clock = nullptr;
    GstClockID id = nullptr;

    ~DueTimer()
    {
        if (clock)
            gst_object_unref(clock);
    }

    // With the mutex held and no wait armed.
    static void arm(const std::shared_ptr<DueTimer>& timer, qint64 inUs)
    {
        timer->id = gst_clock_new_single_shot_id(timer->clock,
                                                 gst_clock_get_time(timer->clock) + GstClockTime(inUs) * GST_USECOND);
        gst_clock_id_wait_async(
            timer->id,
            [](GstClock*, GstClockTime, GstClockID id, gpointer data) -> gboolean {
                DueTimer* self = static_cast<std::shared_ptr<DueTimer>*>(data)->get();
                std::lock_guard lock(self->mutex);
                if (self->id != id)
                    return TRUE;
                gst_clock_id_unref(self->id);
                self->id = nullptr;
                if (self->owner)
                    self->owner->keyFrameDue();
                return TRUE;
            },
            new std::shared_ptr<DueTimer>(timer),
            [](gpointer data) { delete static_cast<std::shared_ptr<DueTimer>*>(data); });
    }
};

namespace {

GstPadProbeReturn countBuffers(GstPad*, GstPadProbeInfo*, gpointer counter)
{
    static_cast<std::atomic<quint64>*>(counter)->fetch_add(1);
    return GST_PAD_PROBE_OK;
}

int even(double value)
{
    return std::max(2, int(std::lround(value / 2.0)) * 2);
}

} // namespace

VideoEncoderBin::VideoEncoderBin() : m_meter(std::make_unique<gst::FrameMeter>())
{
    gst::ensureInitialized();
    m_bin = gst_bin_new(nullptr);
    m_src = gst::makeElement("appsrc");
    GstElement* scale = gst::makeElement("videoscale");
    m_rate = gst::makeElement("videorate");
    m_filter = gst::makeElement("capsfilter");
    m_queue = gst::makeElement("queue");
    GstElement* convert = gst::makeElement("videoconvert");
    m_encoder = gst::makeElement("vp8enc");
    GstElement* pay = gst::makeElement("rtpvp8pay");
    m_pay = pay;

    g_object_set(m_src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "max-buffers", guint64(2),
                 "leaky-type", 2 /* downstream */, "block", FALSE, nullptr);
    g_object_set(m_rate, "drop-only", TRUE, "max-rate", 30, nullptr);
    // A key frame takes three to four times as long as another frame; the frames that arrive
    // meanwhile wait here instead of being dropped. A slower encoder still loses the oldest.
    g_object_set(m_queue, "max-size-buffers", guint(kQueuedFrames), "max-size-bytes", 0u, "max-size-time", guint64(0),
                 "leaky", 2 /* downstream */, nullptr);
    const int cores = std::max(1, QThread::idealThreadCount());
    g_object_set(convert, "n-threads", guint(std::min(cores, 4)), nullptr);
    // Realtime settings: the defaults (good-quality deadline, 256 kbit/s) cost ~54 ms a frame.
    // One encoder thread: libvpx's row threads wait for each other by spinning, and on a busy
    // machine 8 threads took 300 ms a 1080p frame where one thread keeps up with 30 fps.
    gst_util_set_object_arg(G_OBJECT(m_encoder), "end-usage", "cbr");
    g_object_set(m_encoder, "deadline", gint64(1), "cpu-used", 8, "threads", 1, "lag-in-frames", 0, "token-partitions",
                 2, "min-quantizer", 4, "max-quantizer", 56, "undershoot", 95, "buffer-size", 1000,
                 "buffer-initial-size", 500, "buffer-optimal-size", 600, nullptr);
    gst_util_set_object_arg(G_OBJECT(m_encoder), "error-resilient", "default");
    // Key frames only when the receiver asks for one (its picture-loss requests arrive as
    // upstream force-key-unit events), besides the first: on a still screen a periodic key
    // frame was most of the traffic.
    gst_util_set_object_arg(G_OBJECT(m_encoder), "keyframe-mode", "disabled");
    // Header extensions are ours to choose (setMidExtension), not taken from the caps.
    g_object_set(pay, "pt", guint(kPayloadType), "mtu", 1200u, "auto-header-extension", FALSE, nullptr);
    gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");

    gst_bin_add_many(GST_BIN(m_bin), m_src, scale, m_rate, m_filter, m_queue, convert, m_encoder, pay, nullptr);
    gst_element_link_many(m_src, scale, m_rate, m_filter, m_queue, convert, m_encoder, pay, nullptr);
    GstPad* paySrc = gst_element_get_static_pad(pay, "src");
    gst_element_add_pad(m_bin, gst_ghost_pad_new("src", paySrc));
    gst_object_unref(paySrc);

    GstPad* queueSink = gst_element_get_static_pad(m_queue, "sink");
    gst_pad_add_probe(queueSink, GST_PAD_PROBE_TYPE_BUFFER, countBuffers, &m_queueIn, nullptr);
    gst_object_unref(queueSink);
    GstPad* queueSrc = gst_element_get_static_pad(m_queue, "src");
    gst_pad_add_probe(queueSrc, GST_PAD_PROBE_TYPE_BUFFER, countBuffers, &m_queueOut, nullptr);
    gst_object_unref(queueSrc);
    GstPad* encoded = gst_element_get_static_pad(m_encoder, "src");
    gst_pad_add_probe(
        encoded, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer meter) {
            static_cast<gst::FrameMeter*>(meter)->frame(gst::monotonicUs());
            return GST_PAD_PROBE_OK;
        },
        m_meter.get(), nullptr);
    // The receiver's key frame requests pass the encoder's source pad upstream. They go no
    // further: the key frames they are given travel with the frames (forceKeyFrame).
    gst_pad_add_probe(
        encoded, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            if (!gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
                return GST_PAD_PROBE_OK;
            auto* self = static_cast<VideoEncoderBin*>(data);
            if (self->receiverAsksForKeyFrame())
                self->forceKeyFrame();
            return GST_PAD_PROBE_DROP;
        },
        this, nullptr);
    gst_object_unref(encoded);
    gst_object_ref_sink(m_bin);
    applyLocked();
    m_dueTimer = std::make_shared<DueTimer>();
    m_dueTimer->owner = this;
    m_dueTimer->clock = gst_system_clock_obtain();
}

VideoEncoderBin::~VideoEncoderBin()
{
    {
        std::lock_guard lock(m_dueTimer->mutex);
        m_dueTimer->owner = nullptr;
        if (m_dueTimer->id) {
            gst_clock_id_unschedule(m_dueTimer->id);
            gst_clock_id_unref(m_dueTimer->id);
            m_dueTimer->id = nullptr;
        }
    }
    gst_element_set_state(m_bin, GST_STATE_NULL);
    gst_object_unref(m_bin);
}

GstPad* VideoEncoderBin::srcPad() const
{
    return gst_element_get_static_pad(m_bin, "src");
}

void VideoEncoderBin::joinPipeline(GstElement* pipeline)
{
    gst_bin_add(GST_BIN(pipeline), m_bin);
    if (!gst_element_is_locked_state(m_bin))
        return;
    gst_element_set_locked_state(m_bin, FALSE);
    gst_element_sync_state_with_parent(m_bin);
}

void VideoEncoderBin::releaseOutput()
{
    const unsigned long probe = m_heldOutput.exchange(0);
    if (!probe)
        return;
    GstPad* out = srcPad();
    gst_pad_remove_probe(out, probe);
    gst_object_unref(out);
}

qint64 VideoEncoderBin::defaultBitrate(int width, int height, double fps)
{
    // About 0.07 bits a pixel a frame: 4.4 Mbit/s for 1080p at 30 fps, plenty for a desktop.
    const double bits = double(width) * height * std::max(1.0, fps) * 0.07;
    return std::clamp<qint64>(qint64(bits), 300000, 20000000);
}

void VideoEncoderBin::setSsrc(quint32 ssrc)
{
    g_object_set(m_pay, "ssrc", guint(ssrc), nullptr);
}

void VideoEncoderBin::setMidExtension(int id, const QString& mid)
{
    std::lock_guard lock(m_mutex);
    if (id == m_midExtensionId && mid == m_mid)
        return;
    g_signal_emit_by_name(m_pay, "clear-extensions");
    m_midExtensionId = 0;
    m_mid.clear();
    // One-byte header extensions have ids 1 to 14.
    if (id < 1 || id > 14 || mid.isEmpty())
        return;
    GstRTPHeaderExtension* extension = gst_rtp_header_extension_create_from_uri("urn:ietf:params:rtp-hdrext:sdes:mid");
    if (!extension)
        return;
    if (g_object_is_floating(extension))
        gst_object_ref_sink(extension);
    gst_rtp_header_extension_set_id(extension, guint(id));
    g_object_set(extension, "mid", mid.toUtf8().constData(), nullptr);
    g_signal_emit_by_name(m_pay, "add-extension", extension);
    gst_object_unref(extension);
    m_midExtensionId = id;
    m_mid = mid;
}

void VideoEncoderBin::pushFrame(const VideoFrame& frame)
{
    if (!frame.isValid())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (!m_settings.active)
            return;
        m_lastFrame = frame;
        const qint64 now = gst::monotonicUs();
        if (m_waiting) {
            if (m_lastWaitingFrameUs && now - m_lastWaitingFrameUs < kWaitingFrameIntervalUs)
                return;
            m_lastWaitingFrameUs = now;
        }
        // The frame-rate cap (videorate passes frames of a variable-rate source unchanged):
        // each frame taken makes the next one due a frame interval later, and a frame up to
        // half an interval early still counts as on time, so a source at the cap's own rate
        // loses nothing to jitter and a faster one is held to the cap.
        const qint64 intervalUs = qint64(1e6 / m_settings.maxFramerate);
        if (m_nextFrameUs && now < m_nextFrameUs - intervalUs / 2)
            return;
        m_nextFrameUs = std::max(m_nextFrameUs, now) + intervalUs;
        m_lastPushUs = now;
        if (frame.width != m_sourceWidth || frame.height != m_sourceHeight) {
            m_sourceWidth = frame.width;
            m_sourceHeight = frame.height;
            GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                                frame.width, "height", G_TYPE_INT, frame.height, "framerate",
                                                GST_TYPE_FRACTION, 0, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                                nullptr);
            gst_app_src_set_caps(GST_APP_SRC(m_src), caps);
            gst_caps_unref(caps);
            applyLocked();
        }
    }
    GstBuffer* buffer = nullptr;
    const qsizetype rowBytes = qsizetype(frame.width) * 4;
    if (frame.stride == rowBytes) {
        // The buffer holds the whole frame: its bytes may be a capture segment that goes back
        // to the capture only when the encoder is done with it.
        auto* keep = new VideoFrame(frame);
        buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<char*>(keep->data.constData()),
                                             size_t(keep->data.size()), 0, size_t(rowBytes * frame.height), keep,
                                             [](gpointer data) { delete static_cast<VideoFrame*>(data); });
    } else {
        buffer = gst_buffer_new_allocate(nullptr, size_t(rowBytes * frame.height), nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        for (int y = 0; y < frame.height; ++y)
            memcpy(map.data + y * rowBytes, frame.data.constData() + qsizetype(y) * frame.stride, size_t(rowBytes));
        gst_buffer_unmap(buffer, &map);
    }
    // Frames come at a variable rate; videorate needs a duration on each.
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 60;
    std::lock_guard push(m_pushMutex);
    quint64 pts = 0;
    if (GstClock* clock = gst_element_get_clock(m_src)) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(m_src);
        pts = now > base ? now - base : 0;
        gst_object_unref(clock);
    }
    if (m_stamped && pts <= m_lastPts)
        pts = m_lastPts + GST_USECOND;
    m_lastPts = pts;
    m_stamped = true;
    GST_BUFFER_PTS(buffer) = pts;
    gst_app_src_push_buffer(GST_APP_SRC(m_src), buffer);
}

void VideoEncoderBin::requestKeyFrame()
{
    {
        std::lock_guard lock(m_mutex);
        m_keyFrames.made(gst::monotonicUs());
    }
    forceKeyFrame();
}

bool VideoEncoderBin::receiverAsksForKeyFrame()
{
    qint64 dueUs = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_keyFrames.request(gst::monotonicUs()) == KeyFrameLimiter::Decision::Now)
            return true;
        dueUs = m_keyFrames.dueUs();
    }
    scheduleKeyFrame(dueUs);
    return false;
}

void VideoEncoderBin::scheduleKeyFrame(qint64 dueUs)
{
    std::lock_guard lock(m_dueTimer->mutex);
    if (m_dueTimer->id || !m_dueTimer->owner)
        return;
    const qint64 inUs = std::max<qint64>(0, dueUs - gst::monotonicUs());
    DueTimer::arm(m_dueTimer, inUs);
}

// On the clock's thread, with the timer's mutex held.
void VideoEncoderBin::keyFrameDue()
{
    bool due = false;
    qint64 dueUs = 0;
    {
        std::lock_guard lock(m_mutex);
        due = m_keyFrames.takeDue(gst::monotonicUs());
        dueUs = m_keyFrames.dueUs();
        if (!due && !m_keyFrames.pending())
            return;
    }
    if (due) {
        forceKeyFrame();
        return;
    }
    // Woken a little early: wait for the rest.
    DueTimer::arm(m_dueTimer, std::max<qint64>(1000, dueUs - gst::monotonicUs()));
}

void VideoEncoderBin::forceKeyFrame()
{
    // The request travels with the frames, so it reaches the encoder in order with them.
    gst_element_send_event(m_src,
                           gst_video_event_new_downstream_force_key_unit(GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE,
                                                                         GST_CLOCK_TIME_NONE, TRUE, 0));
    VideoFrame frame;
    {
        std::lock_guard lock(m_mutex);
        // Sooner than a frame interval after the last one the frame-rate cap would drop it, and
        // while frames flow the next one comes soon anyway.
        const qint64 intervalUs = qint64(1e6 / std::max(1.0, m_settings.maxFramerate)) + 5000;
        if (!m_lastFrame.isValid() || gst::monotonicUs() - m_lastPushUs < intervalUs)
            return;
        frame = m_lastFrame;
    }
    frame.timestampUs = gst::monotonicUs();
    pushFrame(frame);
}

void VideoEncoderBin::setWaitingForConnection(bool waiting)
{
    {
        std::lock_guard lock(m_mutex);
        if (waiting == m_waiting)
            return;
        m_waiting = waiting;
        m_lastWaitingFrameUs = 0;
    }
    // What was encoded while waiting never reached the peer. An encoder that has put out
    // nothing yet (at 1080p its first frame takes a few hundred milliseconds) makes its
    // first frame a key frame anyway, and a second one at once would only delay the next.
    if (!waiting && m_meter->frames() > 0)
        requestKeyFrame();
}

void VideoEncoderBin::apply(const VideoEncoderSettings& settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
    m_settings.scaleDownBy = std::clamp(settings.scaleDownBy, 1.0, 16.0);
    m_settings.maxFramerate = std::clamp(settings.maxFramerate, 1.0, 240.0);
    m_settings.maxBitrate = std::max<qint64>(0, settings.maxBitrate);
    applyLocked();
}

VideoEncoderSettings VideoEncoderBin::settings() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void VideoEncoderBin::applyLocked()
{
    g_object_set(m_rate, "max-rate", std::max(1, int(std::lround(m_settings.maxFramerate))), nullptr);
    if (m_sourceWidth > 0) {
        const int width = even(m_sourceWidth / m_settings.scaleDownBy);
        const int height = even(m_sourceHeight / m_settings.scaleDownBy);
        if (width != m_outWidth || height != m_outHeight) {
            m_outWidth = width;
            m_outHeight = height;
            GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                                "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
            g_object_set(m_filter, "caps", caps, nullptr);
            gst_caps_unref(caps);
        }
    }
    qint64 bitrate = defaultBitrate(m_outWidth > 0 ? m_outWidth : 1920, m_outHeight > 0 ? m_outHeight : 1080,
                                    m_settings.maxFramerate);
    if (m_settings.maxBitrate > 0)
        bitrate = std::min(bitrate, m_settings.maxBitrate);
    bitrate = std::clamp<qint64>(bitrate, 50000, 50000000);
    if (bitrate != m_appliedBitrate) {
        if (m_appliedBitrate == 0) {
            // Hold the target even for content beyond it (scrolling text at full size): let
            // the quantizer go to its coarsest and drop frames when the buffer runs low,
            // rather than overshoot several times over.
            g_object_set(m_encoder, "max-quantizer", 63, "dropframe-threshold", 25, nullptr);
        }
        m_appliedBitrate = bitrate;
        g_object_set(m_encoder, "target-bitrate", int(bitrate), nullptr);
    }
}

PreparedVideoEncoder::PreparedVideoEncoder(int width, int height)
    : m_width(std::max(2, width)), m_height(std::max(2, height)), m_encoder(std::make_shared<VideoEncoderBin>())
{
    m_pipeline = gst_pipeline_new(nullptr);
    m_sink = gst::makeElement("fakesink");
    g_object_set(m_sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(m_pipeline), m_encoder->bin(), m_sink, nullptr);
    GstPad* out = m_encoder->srcPad();
    GstPad* in = gst_element_get_static_pad(m_sink, "sink");
    gst_pad_link(out, in);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    // A dark picture of the size: what it shows does not matter, only that the encoder starts.
    VideoFrame frame;
    frame.width = m_width;
    frame.height = m_height;
    frame.stride = m_width * 4;
    frame.data = QByteArray(qsizetype(frame.stride) * m_height, char(0));
    frame.timestampUs = gst::monotonicUs();
    m_encoder->pushFrame(frame);
}

PreparedVideoEncoder::~PreparedVideoEncoder()
{
    take();
}

bool PreparedVideoEncoder::started() const
{
    std::lock_guard lock(m_mutex);
    return m_encoder && m_encoder->stats().framesEncoded > 0;
}

std::shared_ptr<VideoEncoderBin> PreparedVideoEncoder::take()
{
    std::lock_guard lock(m_mutex);
    if (!m_pipeline)
        return nullptr;
    GstElement* bin = m_encoder->bin();
    // The encoder keeps running (libvpx stays started, perhaps still on its first frame) while
    // it changes pipelines; what it puts out meanwhile waits, instead of failing unlinked.
    gst_element_set_locked_state(bin, TRUE);
    GstPad* out = m_encoder->srcPad();
    m_encoder->m_heldOutput = gst_pad_add_probe(
        out, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; },
        nullptr, nullptr);
    GstPad* in = gst_element_get_static_pad(m_sink, "sink");
    gst_pad_unlink(out, in);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_bin_remove(GST_BIN(m_pipeline), bin);
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_sink = nullptr;
    return std::move(m_encoder);
}

VideoEncoderBin::Stats VideoEncoderBin::stats() const
{
    Stats stats;
    {
        std::lock_guard lock(m_mutex);
        stats.frameWidth = m_outWidth;
        stats.frameHeight = m_outHeight;
        stats.targetBitrate = m_appliedBitrate;
    }
    stats.framesPerSecond = m_meter->framesPerSecond(gst::monotonicUs());
    stats.framesEncoded = m_meter->frames();
    const quint64 in = m_queueIn.load();
    const quint64 out = m_queueOut.load();
    guint level = 0;
    g_object_get(m_queue, "current-level-buffers", &level, nullptr);
    stats.framesDropped = in > out + level ? in - out - level : 0;
    return stats;
}

} // namespace fv
