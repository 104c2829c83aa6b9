// The encoder holds its own target bit rate for the picture it sends; the sender's maximum is
// a ceiling over it. Its dropped frames make the sender report a processor limitation.
#include "media/video_encoder_bin.h"
#include "media/webrtcbin_stats.h"

#include <QSize>
#include <algorithm>
#include <gst/gst.h>
#include <gtest/gtest.h>

using namespace fv;

TEST(VideoEncoderCeiling, TheSendersMaximumNeverRaisesTheEncodersTarget)
{
    struct Case {
        const char* name;
        double scale;
        double fps;
        qint64 maxBitrate;
        qint64 target;
    };
    const Case cases[] = {
        {"no ceiling", 1.0, 30, 0, VideoEncoderBin::defaultBitrate(1920, 1080, 30)},
        {"a lifted cap", 1.0, 30, 50'000'000, VideoEncoderBin::defaultBitrate(1920, 1080, 30)},
        {"a cap below the target", 1.0, 20, 2'500'000, 2'500'000},
        {"a cap above a scaled target", 1.25, 15, 1'500'000, VideoEncoderBin::defaultBitrate(1536, 864, 15)},
        {"the cheapest level", 3.0, 5, 200'000, 200'000},
    };
    for (const auto& c : cases) {
        VideoEncoderBin encoder;
        VideoFrame frame;
        frame.width = 1920;
        frame.height = 1080;
        frame.stride = frame.width * 4;
        frame.data = QByteArray(qsizetype(frame.stride) * frame.height, char(0));
        encoder.pushFrame(frame);
        encoder.apply(VideoEncoderSettings{c.scale, c.fps, c.maxBitrate, true});
        const VideoEncoderBin::Stats stats = encoder.stats();
        EXPECT_EQ(stats.targetBitrate, c.target) << c.name;
        EXPECT_EQ(QSize(stats.frameWidth, stats.frameHeight),
                  QSize(int(1920 / c.scale + 0.5) / 2 * 2, int(1080 / c.scale + 0.5) / 2 * 2))
            << c.name;
    }
}

TEST(VideoEncoderCeiling, DroppedFramesCountAsAProcessorLimitForOneTickOfTheLoop)
{
    struct Reading {
        quint64 dropped;
        qint64 atUs;
        bool limited;
    };
    const Reading readings[] = {
        {0, 0, false},         {0, 2'000'000, false},  {3, 4'000'000, true}, // new drops
        {3, 5'000'000, true},  // a reading for the route in between does not hide them
        {3, 6'000'000, true},  // the loop's next tick still sees them
        {3, 6'500'001, false}, // older than the window
        {4, 8'000'000, true},  {4, 12'000'000, false},
    };
    EncoderDropWatch watch;
    for (const Reading& r : readings)
        EXPECT_EQ(watch.limited(r.dropped, r.atUs), r.limited) << r.atUs;

    RtcStatsReport report;
    report.stats.push_back(nlohmann::json{{"id", "o"}, {"type", "outbound-rtp"}, {"kind", "video"}});
    ProbeStats probe;
    probe.sending = true;
    probe.cpuLimited = true;
    fillProbeStats(report, {probe});
    EXPECT_EQ(report.stats.front()["qualityLimitationReason"], "cpu");
}

// An encoder that cannot keep up (here: whatever follows it takes 150 ms a frame) loses frames
// in the queue before it, and the sender's statistics then name the processor.
TEST(VideoEncoderCeiling, AnEncoderThatCannotKeepUpDropsFramesAndReportsTheProcessor)
{
    VideoEncoderBin encoder;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    ASSERT_TRUE(sink);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), encoder.bin(), sink, nullptr);
    GstPad* out = encoder.srcPad();
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    ASSERT_EQ(gst_pad_link(out, in), GST_PAD_LINK_OK);
    gst_pad_add_probe(
        in, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo*, gpointer) {
            g_usleep(150'000);
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(in);
    gst_object_unref(out);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    EncoderDropWatch watch;
    EXPECT_FALSE(watch.limited(encoder.stats().framesDropped, 0));
    VideoFrame frame;
    frame.width = 320;
    frame.height = 240;
    frame.stride = frame.width * 4;
    // Frames at 30 a second, each different, until the queue has lost some and the encoder has
    // put out some (at most 5 s): on a busy machine the first drops come before the first output.
    const auto droppedAndEncoded = [&encoder] {
        const VideoEncoderBin::Stats now = encoder.stats();
        return now.framesDropped > 0 && now.framesEncoded > 0;
    };
    for (int n = 0; n < 150 && !droppedAndEncoded(); ++n) {
        frame.data = QByteArray(qsizetype(frame.stride) * frame.height, char(n * 7));
        encoder.pushFrame(frame);
        g_usleep(33'000);
    }
    const VideoEncoderBin::Stats stats = encoder.stats();
    EXPECT_GT(stats.framesDropped, 0u);
    EXPECT_GT(stats.framesEncoded, 0u);

    ProbeStats probe;
    probe.sending = true;
    probe.framesDropped = stats.framesDropped;
    probe.cpuLimited = watch.limited(stats.framesDropped, 2'000'000);
    RtcStatsReport report;
    report.stats.push_back(nlohmann::json{{"id", "o"}, {"type", "outbound-rtp"}, {"kind", "video"}});
    fillProbeStats(report, {probe});
    EXPECT_EQ(report.stats.front()["qualityLimitationReason"], "cpu");

    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline), encoder.bin());
    gst_object_unref(pipeline);
}

// Frames that come faster than the sender's frame rate allows are not encoded; frames at the
// allowed rate all are. A frame the leaky queue lost to a busy encoder (a loaded machine) was
// still let through by the cap, so it counts as passed.
TEST(VideoEncoderCeiling, TheFrameRateCapHoldsForFramesThatComeFaster)
{
    // Sixty frames, each at least a 30th of a second after the last: none comes faster than
    // 30 a second, so a cap of 30 passes them all and a cap of 10 about a third.
    for (const double fps : {10.0, 30.0}) {
        VideoEncoderBin encoder;
        GstElement* pipeline = gst_pipeline_new(nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        ASSERT_TRUE(sink);
        g_object_set(sink, "sync", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), encoder.bin(), sink, nullptr);
        GstPad* out = encoder.srcPad();
        GstPad* in = gst_element_get_static_pad(sink, "sink");
        ASSERT_EQ(gst_pad_link(out, in), GST_PAD_LINK_OK);
        gst_object_unref(in);
        gst_object_unref(out);
        ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        encoder.apply(VideoEncoderSettings{1.0, fps, 0, true});
        VideoFrame frame;
        frame.width = 320;
        frame.height = 240;
        frame.stride = frame.width * 4;
        const qint64 start = g_get_monotonic_time();
        qint64 last = 0;
        for (int n = 0; n < 60; ++n) {
            if (last)
                if (const qint64 wait = last + 1'000'000 / 30 + 500 - g_get_monotonic_time(); wait > 0)
                    g_usleep(gulong(wait));
            frame.data = QByteArray(qsizetype(frame.stride) * frame.height, char(n * 7));
            encoder.pushFrame(frame);
            // Spaced from when the push returned, so a slow push cannot bring the next frame early.
            last = g_get_monotonic_time();
        }
        const double seconds = double(last - start) / 1e6;
        // Let the encoder finish what is queued: until every frame is accounted for, or nothing
        // has changed for half a second (a frame in the encoder counts only once it is out).
        quint64 passed = 0;
        for (int wait = 0, still = 0; wait < 100 && passed < 60 && still < 5; ++wait) {
            g_usleep(100'000);
            const VideoEncoderBin::Stats stats = encoder.stats();
            const quint64 now = stats.framesEncoded + stats.framesDropped;
            still = now == passed ? still + 1 : 0;
            passed = now;
        }
        if (fps >= 30) {
            // A sanitized build loses the first frame to the encoder's start at times.
            EXPECT_GE(passed, 58u);
            EXPECT_LE(passed, 60u);
        } else {
            EXPECT_LE(double(passed), seconds * fps + 2) << seconds;
            EXPECT_GE(double(passed), std::min(60.0, seconds * fps / 2)) << seconds;
        }

        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), encoder.bin());
        gst_object_unref(pipeline);
    }
}
