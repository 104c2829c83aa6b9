#include "media/video_receiver.h"

#include "media/gst_support.h"

#include <gst/app/gstappsink.h>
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

GstFlowReturn onSample(GstAppSink* sink, gpointer data)
{
    auto* shared = static_cast<std::shared_ptr<VideoReceiver::Shared>*>(data)->get();
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    int width = 0;
    int height = 0;
    if (caps && buffer) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
    }
    GstMapInfo map;
    if (width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const qsizetype stride = qsizetype(width) * 4;
        if (qsizetype(map.size) >= stride * height) {
            VideoFrame frame;
            frame.data = QByteArray(reinterpret_cast<const char*>(map.data), stride * height);
            frame.width = width;
            frame.height = height;
            frame.stride = int(stride);
            frame.timestampUs = gst::monotonicUs();
            shared->width = width;
            shared->height = height;
            shared->meter.frame(frame.timestampUs);
            shared->track->deliverToApp(frame);
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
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
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE, nullptr);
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
    m_connection = QObject::connect(m_track.get(), &MediaStreamTrack::enabledChanged, m_track.get(),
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
