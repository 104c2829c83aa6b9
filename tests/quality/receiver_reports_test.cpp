// The peer's RTCP report blocks, kept per stream as they arrive, give the sender its loss
// figure even when webrtcbin's statistics have lost the picture's block to a later one.
#include "media/webrtcbin_stats.h"
#include "session/quality_stats.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gtest/gtest.h>

using namespace fv;
// The statistics come as unordered JSON.
using StatsJson = nlohmann::json;

namespace {

// The SSRCs of the two outbound streams. webrtcbinStats repeats the same digits inside its ids,
// and the lookups of "rtp-remote-inbound-stream-stats_2222" below rely on them, so numbers and ids
// have to change together.
constexpr quint32 kPicture = 1111;
constexpr quint32 kRetransmissions = 2222;

// One report block as it goes on the wire. The fraction is fixed point: 64 reads back as 64 / 256
// = 0.25 and 128 as 0.5.
struct Block {
    quint32 ssrc;
    quint8 fraction; // of 256
    gint32 lost;
};

// A receiver report of the peer with the given blocks, in order.
GstBuffer* receiverReport(std::initializer_list<Block> blocks)
{
    // GStreamer must be initialised before any buffer is made. Repeated calls do nothing, so each
    // helper call may run it.
    gst_init(nullptr, nullptr);
    GstBuffer* buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket packet;
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
    gst_rtcp_packet_rr_set_ssrc(&packet, 0xC0);
    for (const Block& b : blocks)
        gst_rtcp_packet_add_rb(&packet, b.ssrc, b.fraction, b.lost, 500, 0, 0, 0);
    // Unmapping a buffer mapped for writing trims it to the packets added, so it has to happen
    // before the buffer is handed out. The caller owns the returned reference.
    gst_rtcp_buffer_unmap(&rtcp);
    return buffer;
}

// webrtcbin's statistics of a sender whose peer's report ended with the retransmission block:
// both outbound streams, and the receiver's report only for the retransmissions.
std::vector<StatsJson> webrtcbinStats(bool withRetransmissionReport)
{
    std::vector<StatsJson> stats{
        {{"id", "rtp-outbound-stream-stats_1111"},
         {"type", "outbound-rtp"},
         {"ssrc", kPicture},
         {"codecId", "codec-video"},
         {"transportId", "t"},
         {"bytesSent", 900000},
         {"packetsSent", 900}},
        {{"id", "rtp-outbound-stream-stats_2222"},
         {"type", "outbound-rtp"},
         {"ssrc", kRetransmissions},
         {"codecId", "codec-video"},
         {"transportId", "t"},
         {"bytesSent", 9000},
         {"packetsSent", 40}},
        {{"id", "codec-video"}, {"type", "codec"}, {"mimeType", "video/VP8"}},
    };
    // The picture never gets such an entry here, which is the gap the kept blocks have to fill.
    // localId ties this one to the retransmission stream.
    if (withRetransmissionReport)
        stats.push_back({{"id", "rtp-remote-inbound-stream-stats_2222"},
                         {"type", "remote-inbound-rtp"},
                         {"ssrc", kRetransmissions},
                         {"localId", "rtp-outbound-stream-stats_2222"},
                         {"codecId", "codec-video"},
                         {"transportId", "other"},
                         {"fractionLost", 0.0},
                         {"roundTripTime", 0.004}});
    return stats;
}

} // namespace

TEST(ReceiverReports, KeepsTheNewestBlockOfEachStream)
{
    GstBuffer* both = receiverReport({{kPicture, 64, 50}, {kRetransmissions, 0, 0}});
    GstBuffer* retransmissionsOnly = receiverReport({{kRetransmissions, 128, 3}});
    GstBuffer* pictureAgain = receiverReport({{kPicture, 0, 51}});
    // The length is passed explicitly because the data holds a zero byte: four escaped bytes and
    // the seven letters make 11.
    GstBuffer* garbage = gst_buffer_new_memdup("\x81\xc9\x00\x40garbage", 11);

    const auto blocks = ReceiverReports::blocksOf(both);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].first, kPicture);
    EXPECT_DOUBLE_EQ(blocks[0].second.fractionLost, 0.25);
    EXPECT_EQ(blocks[0].second.packetsLost, 50);
    // Data that does not parse and a null buffer both give an empty list, not an error.
    EXPECT_TRUE(ReceiverReports::blocksOf(garbage).empty());
    EXPECT_TRUE(ReceiverReports::blocksOf(nullptr).empty());

    ReceiverReports reports;
    // The second report does not mention the picture, so the picture keeps its 0.25 from the first
    // while the retransmissions move from 0 to 128 / 256 = 0.5. The garbage changes neither.
    reports.take(both);
    reports.take(retransmissionsOnly);
    reports.take(garbage);
    auto kept = reports.blocks();
    // The count is checked first because operator[] would insert an empty block for a missing
    // stream and hide the loss of it.
    ASSERT_EQ(kept.count(kPicture), 1u);
    EXPECT_DOUBLE_EQ(kept[kPicture].fractionLost, 0.25);
    EXPECT_DOUBLE_EQ(kept[kRetransmissions].fractionLost, 0.5);
    reports.take(pictureAgain);
    // A newer block replaces the older one instead of being added to it: the fraction falls from
    // 0.25 to 0 while the running total goes from 50 to 51.
    EXPECT_DOUBLE_EQ(reports.blocks()[kPicture].fractionLost, 0.0);
    EXPECT_EQ(reports.blocks()[kPicture].packetsLost, 51);

    for (GstBuffer* buffer : {both, retransmissionsOnly, pictureAgain, garbage})
        gst_buffer_unref(buffer);
}

TEST(ReceiverReports, GiveTheSenderTheLossOfItsPictureWhereWebrtcbinListsNone)
{
    struct Case {
        const char* name;
        bool webrtcbinListsRetransmissions;
        std::map<quint32, ReportBlock> blocks;
        // No value means that nothing is known about the picture, which differs from a measured
        // loss of 0.0.
        std::optional<double> loss;
    };
    // The third case gives the two streams different fractions, 0.0 and 0.5, so taking the
    // retransmissions' figure for the picture's would show. In the last, 4444 matches no outbound
    // stream and must not be counted.
    const Case cases[] = {
        {"no report at all", false, {}, std::nullopt},
        {"only the picture's block kept", false, {{kPicture, {0.25, 50, 500}}}, 0.25},
        {"webrtcbin's report is the retransmissions'",
         true,
         {{kPicture, {0.0, 50, 600}}, {kRetransmissions, {0.5, 3, 40}}},
         0.0},
        {"a block on another stream only", false, {{4444, {0.5, 1, 1}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        RtcStatsReport report;
        report.stats = webrtcbinStats(c.webrtcbinListsRetransmissions);
        // The blocks are written into the report's own statistics, so this has to come before
        // senderQualitySample reads them.
        fillReceiverReports(report, c.blocks);
        fillProbeStats(report, {});
        const SenderReading reading = senderQualitySample(report.stats, std::nullopt, 2000);
        EXPECT_EQ(reading.sample.loss, c.loss) << c.name;
        // webrtcbin's own report keeps what it measured.
        if (const StatsJson* rtx = report.get(QStringLiteral("rtp-remote-inbound-stream-stats_2222"))) {
            EXPECT_EQ(rtx->value("roundTripTime", 0.0), c.webrtcbinListsRetransmissions ? 0.004 : 0.0) << c.name;
        }
    }

    // A newer block replaces the figures of webrtcbin's report on the same stream.
    RtcStatsReport report;
    report.stats = webrtcbinStats(true);
    fillReceiverReports(report, {{kRetransmissions, {0.125, 4, 41}}});
    const StatsJson* rtx = report.get(QStringLiteral("rtp-remote-inbound-stream-stats_2222"));
    ASSERT_TRUE(rtx);
    EXPECT_EQ((*rtx)["fractionLost"], 0.125);
    EXPECT_EQ((*rtx)["packetsLost"], 4);
    EXPECT_EQ((*rtx)["roundTripTime"], 0.004);
    // Still one entry: the block was merged into webrtcbin's report, which is why the round trip
    // time survived, and no second report was added for the same stream.
    EXPECT_EQ(report.ofType(QStringLiteral("remote-inbound-rtp")).size(), 1u);
}
