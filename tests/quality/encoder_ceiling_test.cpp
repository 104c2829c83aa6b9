// The encoder holds its own target bit rate for the picture it sends; the sender's maximum is
// a ceiling over it. Its dropped frames make the sender report a processor limitation.
#include "media/video_encoder_bin.h"
#include "media/webrtcbin_stats.h"

#include <QSize>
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
        EXPECT_EQ(QSize(stats.frameWidth, stats.frameHeight), QSize(int(1920 / c.scale + 0.5) / 2 * 2, int(1080 / c.scale + 0.5) / 2 * 2))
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
        {0, 0, false},
        {0, 2'000'000, false},
        {3, 4'000'000, true},          // new drops
        {3, 5'000'000, true},          // a reading for the route in between does not hide them
        {3, 6'000'000, true},          // the loop's next tick still sees them
        {3, 6'500'001, false},         // older than the window
        {4, 8'000'000, true},
        {4, 12'000'000, false},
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
