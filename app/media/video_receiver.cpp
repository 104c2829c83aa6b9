#include "media/video_receiver.h"

#include "media/gst_support.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <QThread>
#include <algorithm>
#include <atomic>

namespace fv {

struct VideoReceiver::Shared {
    std::shared_ptr<VideoTrack> track;
    gst::FrameMeter meter;
    std::atomic<int> width{0};
    std::atomic<int> height{0};
};

namespace {

// A decoded picture, mapped for reading for as long as a frame holds it (`sample` is set once
// the mapping is made).
struct MappedSample {
    GstSample* sample = nullptr;
    GstVideoFrame video{};

    ~MappedSample()
    {
        if (!sample)
            return;
        gst_video_frame_unmap(&video);
        gst_sample_unref(sample);
    }
};

GstFlowReturn onSample(GstAppSink* sink, gpointer data)
{
    auto* shared = static_cast<std::shared_ptr<VideoReceiver::Shared>*>(data)->get();
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    auto mapped = std::make_shared<MappedSample>();
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)
        || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx
        || !gst_video_frame_map(&mapped->video, &info, buffer, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    mapped->sample = sample;
    // The frame points into the decoder's picture instead of copying it: on a busy machine the
    // copy of the first 1080p picture (8 MB of fresh pages) took 35-115 ms. The buffer goes
    // back to its pool when the last copy of the frame is gone.
    VideoFrame frame;
    frame.width = GST_VIDEO_FRAME_WIDTH(&mapped->video);
    frame.height = GST_VIDEO_FRAME_HEIGHT(&mapped->video);
    frame.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->video, 0);
    const qsizetype size = qsizetype(frame.stride) * frame.height;
    frame.data = QByteArray::fromRawData(static_cast<const char*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->video, 0)), size);
    frame.owner = std::move(mapped);
    if (!frame.isValid())
        return GST_FLOW_OK;
    frame.timestampUs = gst::monotonicUs();
    shared->width = frame.width;
    shared->height = frame.height;
    shared->meter.frame(frame.timestampUs);
    shared->track->deliverToApp(frame);
    return GST_FLOW_OK;
}

} // namespace

VideoReceiver::VideoReceiver(std::shared_ptr<VideoTrack> track) : m_shared(std::make_shared<Shared>())
{
    gst::ensureInitialized();
    m_shared->track = std::move(track);
    m_bin = gst_bin_new(nullptr);
    GstElement* depay = gst::makeElement("rtpvp8depay");
    GstElement* decoder = gst::makeElement("vp8dec");
    GstElement* convert = gst::makeElement("videoconvert");
    GstElement* sink = gst::makeElement("appsink");
    const int cores = std::max(1, QThread::idealThreadCount());
    // One decoder thread, as for the encoder: libvpx's spinning row threads made 1080p frames
    // arrive 140 ms late (up to 900 ms) on a busy machine; one thread decodes one in a few ms.
    g_object_set(decoder, "threads", 1u, nullptr);
    // The sender makes key frames only on request: after a loss that retransmission did not
    // mend, the depayloader asks for one. It keeps passing the frames meanwhile: waiting for the
    // key frame froze the picture for up to two seconds on a busy machine.
    g_object_set(depay, "wait-for-keyframe", FALSE, "request-keyframe", TRUE, nullptr);
    g_object_set(convert, "n-threads", guint(std::min(cores, 4)), nullptr);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE,
                 nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Shared>(m_shared),
                               [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
    gst_bin_add_many(GST_BIN(m_bin), depay, decoder, convert, sink, nullptr);
    gst_element_link_many(depay, decoder, convert, sink, nullptr);
    GstPad* sinkPad = gst_element_get_static_pad(depay, "sink");
    gst_element_add_pad(m_bin, gst_ghost_pad_new("sink", sinkPad));
    gst_object_unref(sinkPad);
    gst_object_ref_sink(m_bin);
}

VideoReceiver::~VideoReceiver()
{
    gst_element_set_state(m_bin, GST_STATE_NULL);
    gst_object_unref(m_bin);
}

VideoReceiver::Stats VideoReceiver::stats() const
{
    Stats stats;
    stats.frameWidth = m_shared->width;
    stats.frameHeight = m_shared->height;
    stats.framesPerSecond = m_shared->meter.framesPerSecond(gst::monotonicUs());
    stats.framesDecoded = m_shared->meter.frames();
    stats.framesDropped = m_shared->track->framesSuperseded();
    stats.freezeCount = m_shared->meter.freezeCount();
    stats.totalFreezesDuration = m_shared->meter.totalFreezesDuration();
    return stats;
}

AudioReceiver::AudioReceiver(std::shared_ptr<MediaStreamTrack> track, GstElement* output) : m_track(std::move(track))
{
    gst::ensureInitialized();
    m_bin = gst_bin_new(nullptr);
    GstElement* depay = gst::makeElement("rtpopusdepay");
    GstElement* decoder = gst::makeElement("opusdec");
    GstElement* convert = gst::makeElement("audioconvert");
    GstElement* resample = gst::makeElement("audioresample");
    m_volume = gst::makeElement("volume");
    GstElement* sink = output;
    if (!sink) {
        sink = gst::makeElement("autoaudiosink");
        g_object_set(sink, "sync", FALSE, nullptr);
    }
    g_object_set(m_volume, "mute", !m_track->enabled(), nullptr);
    gst_bin_add_many(GST_BIN(m_bin), depay, decoder, convert, resample, m_volume, sink, nullptr);
    gst_element_link_many(depay, decoder, convert, resample, m_volume, sink, nullptr);
    GstPad* sinkPad = gst_element_get_static_pad(depay, "sink");
    gst_element_add_pad(m_bin, gst_ghost_pad_new("sink", sinkPad));
    gst_object_unref(sinkPad);
    gst_object_ref_sink(m_bin);
    GstElement* volume = m_volume;
    gst_object_ref(volume);
    m_connection = QObject::connect(
        m_track.get(), &MediaStreamTrack::enabledChanged, m_track.get(),
        [volume](bool enabled) { g_object_set(volume, "mute", !enabled, nullptr); }, Qt::DirectConnection);
}

AudioReceiver::~AudioReceiver()
{
    QObject::disconnect(m_connection);
    gst_element_set_state(m_bin, GST_STATE_NULL);
    gst_object_unref(m_volume);
    gst_object_unref(m_bin);
}

} // namespace fv
