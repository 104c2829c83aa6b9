// The sender's encoder bin in a pipeline of its own, its RTP packets read back from an appsink:
// a key frame asked for while no new frame comes (a still screen) is made from the last frame,
// and the receiver's requests are spaced.
#include "media/gst_support.h"
#include "media/video_encoder_bin.h"
#include "support/async_test.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

using namespace fv;
using fvtest::waitUntil;

namespace {

VideoFrame gradientFrame(int width, int height)
{
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = width * 4;
    frame.data = QByteArray(qsizetype(frame.stride) * height, char(0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            char* p = frame.data.data() + qsizetype(y) * frame.stride + x * 4;
            p[0] = char(x & 0xff);
            p[1] = char((y * 3) & 0xff);
            p[2] = char((x + y) & 0xff);
        }
    return frame;
}

// Whether an RTP packet starts a VP8 frame, and whether that frame is a key frame.
struct Vp8Start {
    bool start = false;
    bool key = false;
};

Vp8Start readVp8Start(GstBuffer* buffer)
{
    Vp8Start out;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
        return out;
    const auto* p = static_cast<const guint8*>(gst_rtp_buffer_get_payload(&rtp));
    const guint size = gst_rtp_buffer_get_payload_len(&rtp);
    guint at = 1;
    if (size > 0 && (p[0] & 0x10) && (p[0] & 0x07) == 0) { // S set, partition 0
        if (p[0] & 0x80) {                                 // X: extension byte follows
            const guint8 ext = size > 1 ? p[1] : 0;
            at = 2;
            if (ext & 0x80) // I: picture id, 15 bits when M is set
                at += size > at && (p[at] & 0x80) ? 2 : 1;
            if (ext & 0x40) // L
                at += 1;
            if (ext & 0x30) // T or K
                at += 1;
        }
        if (at < size) {
            out.start = true;
            out.key = (p[at] & 0x01) == 0; // P bit: 0 is a key frame
        }
    }
    gst_rtp_buffer_unmap(&rtp);
    return out;
}

class EncoderBin : public ::testing::Test {
protected:
    void SetUp() override
    {
        gst::ensureInitialized();
        pipeline = gst_pipeline_new(nullptr);
        sink = gst_element_factory_make("appsink", nullptr);
        g_object_set(sink, "sync", FALSE, "emit-signals", FALSE, "max-buffers", 0u, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), encoder->bin(), sink, nullptr);
        GstPad* out = encoder->srcPad();
        GstPad* in = gst_element_get_static_pad(sink, "sink");
        ASSERT_EQ(gst_pad_link(out, in), GST_PAD_LINK_OK);
        gst_object_unref(in);
        gst_object_unref(out);
        ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }
    void TearDown() override
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // Reads what the appsink holds; the starts of frames, key or not.
    std::vector<bool> framesSoFar()
    {
        while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0)) {
            if (GstBufferList* list = gst_sample_get_buffer_list(sample)) {
                for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                    note(gst_buffer_list_get(list, i));
            } else if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
                note(buffer);
            }
            gst_sample_unref(sample);
        }
        return keyFrames;
    }
    void note(GstBuffer* buffer)
    {
        const Vp8Start start = readVp8Start(buffer);
        if (start.start)
            keyFrames.push_back(start.key);
    }

    std::shared_ptr<VideoEncoderBin> encoder = std::make_shared<VideoEncoderBin>();
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    std::vector<bool> keyFrames;
};

} // namespace

TEST_F(EncoderBin, AKeyFrameAskedOnAStillScreenIsMadeFromTheLastFrame)
{
    const std::vector<std::pair<const char*, std::function<void(VideoEncoderBin&)>>> askers = {
        {"our own request", [](VideoEncoderBin& bin) { bin.requestKeyFrame(); }},
        {"the receiver's request through the RTP session",
         [](VideoEncoderBin& bin) {
             GstPad* pad = bin.srcPad();
             gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
             gst_object_unref(pad);
         }},
    };
    encoder->pushFrame(gradientFrame(320, 240));
    ASSERT_TRUE(waitUntil([&] { return framesSoFar().size() == 1; }));
    ASSERT_TRUE(keyFrames[0]);
    // Later frames are no key frames: the encoder makes them only when asked.
    for (int n = 0; n < 3; ++n) {
        waitUntil([] { return false; }, 40);
        encoder->pushFrame(gradientFrame(320, 240));
    }
    ASSERT_TRUE(waitUntil([&] { return framesSoFar().size() == 4; }));
    EXPECT_FALSE(keyFrames[3]);

    for (const auto& [name, ask] : askers) {
        SCOPED_TRACE(name);
        const size_t before = framesSoFar().size();
        waitUntil([] { return false; }, 60); // longer than a frame interval: the screen is still
        ask(*encoder);
        // No frame is pushed: the key frame comes from the last one.
        ASSERT_TRUE(waitUntil([&] { return framesSoFar().size() > before; }));
        EXPECT_TRUE(keyFrames[before]);
    }
}

TEST_F(EncoderBin, ABurstOfTheReceiversRequestsGivesOneKeyFrameNowAndOneAfterTheSpacing)
{
    const auto receiverAsks = [this] {
        GstPad* pad = encoder->srcPad();
        gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(pad);
    };
    encoder->pushFrame(gradientFrame(320, 240));
    ASSERT_TRUE(waitUntil([&] { return framesSoFar().size() == 1; }));
    // Frames flow at 25 a second for twice the spacing; the receiver asks with each of the
    // first five, as one whose late packets keep missing its jitter buffer does.
    const int frames = int(2 * KeyFrameLimiter::kMinSpacingUs / 40'000);
    for (int n = 0; n < frames; ++n) {
        waitUntil([] { return false; }, 40);
        if (n < 5)
            receiverAsks();
        encoder->pushFrame(gradientFrame(320, 240));
    }
    // The encoder's rate control may drop a frame that follows a key frame: count key frames.
    const auto keyFramesAfterTheFirst = [&] {
        const auto frames = framesSoFar();
        return std::count(frames.begin() + 1, frames.end(), true);
    };
    EXPECT_TRUE(waitUntil([&] { return keyFramesAfterTheFirst() >= 2; }));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(keyFramesAfterTheFirst(), 2);
}

TEST_F(EncoderBin, TheConnectionComingUpDuringTheFirstFrameAsksForNoSecondKeyFrame)
{
    // The encoder's first frame is held at its input, as a 1080p one takes a few hundred
    // milliseconds, while the connection comes up.
    GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(encoder->bin()), "vp8enc");
    GValue item = G_VALUE_INIT;
    ASSERT_EQ(gst_iterator_next(it, &item), GST_ITERATOR_OK);
    GstPad* input = gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(&item)), "sink");
    g_value_unset(&item);
    gst_iterator_free(it);
    std::atomic<bool> held{false};
    const gulong block = gst_pad_add_probe(
        input, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
        [](GstPad*, GstPadProbeInfo*, gpointer flag) {
            static_cast<std::atomic<bool>*>(flag)->store(true);
            return GST_PAD_PROBE_OK;
        },
        &held, nullptr);
    encoder->setWaitingForConnection(true);
    encoder->pushFrame(gradientFrame(320, 240));
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    encoder->setWaitingForConnection(false);
    gst_pad_remove_probe(input, block);
    gst_object_unref(input);
    ASSERT_TRUE(waitUntil([&] { return framesSoFar().size() == 1; }));
    for (int n = 0; n < 3; ++n) {
        waitUntil([] { return false; }, 40);
        encoder->pushFrame(gradientFrame(320, 240));
    }
    ASSERT_TRUE(waitUntil([&] { return framesSoFar().size() >= 2; }));
    waitUntil([] { return false; }, 200);
    const auto frames = framesSoFar();
    EXPECT_TRUE(frames[0]);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), true), 1);
}
