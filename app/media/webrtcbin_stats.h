#pragma once
// webrtcbin's get-stats reply as a W3C statistics report: hyphenated names become camelCase,
// enums their W3C strings, and what webrtcbin does not measure (frame size and rate, frames
// encoded, decoded and dropped, freezes) is filled from our own pad probes.
#include "media/rtc_stats.h"
#include "media/rtc_types.h"

#include <map>
#include <mutex>
#include <optional>

typedef struct _GstStructure GstStructure;
typedef struct _GstBuffer GstBuffer;

namespace fv {

RtcStatsReport statsFromWebrtcbin(const GstStructure* reply);

// W3C name of a webrtcbin statistics member ("bytes-received" -> "bytesReceived").
QString w3cStatsName(const QString& gstName);

struct ProbeStats {
    MediaKind kind = MediaKind::Video;
    bool sending = false;
    int frameWidth = 0;
    int frameHeight = 0;
    double framesPerSecond = 0;
    quint64 framesEncoded = 0;
    quint64 framesDropped = 0;
    bool cpuLimited = false; // see EncoderDropWatch
    bool receiving = false;
    int inFrameWidth = 0;
    int inFrameHeight = 0;
    double inFramesPerSecond = 0;
    quint64 framesDecoded = 0;
    quint64 inFramesDropped = 0;
    quint64 freezeCount = 0;
    double totalFreezesDuration = 0;
};

// Adds the probe figures to the video "outbound-rtp" and "inbound-rtp" entries, and the
// members the route needs (`kind`, `selectedCandidatePairId`) where webrtcbin left them out.
void fillProbeStats(RtcStatsReport& report, const std::vector<ProbeStats>& probes);

// The sender's quality limitation from its encoder: frames dropped by the queue before the
// encoder mean the encoder cannot keep up ("cpu"). A drop counts while it is at most
// `windowUs` old, as seen by any reading, so readings for other purposes between two ticks
// of the quality loop do not hide it.
class EncoderDropWatch {
public:
    static constexpr qint64 windowUs = 2'500'000;
    // Whether the encoder is limited now, given its count of dropped frames.
    bool limited(quint64 dropped, qint64 nowUs);

private:
    quint64 m_seen = 0;
    std::optional<qint64> m_lastDropUs;
};

// What the peer last reported about one of the streams we send: one RTCP report block.
struct ReportBlock {
    double fractionLost = 0; // 0..1, of the packets since its previous report
    qint64 packetsLost = 0;  // since the stream began (may be negative with duplicates)
    quint32 highestSequence = 0;
};

// The report blocks of the peer's RTCP, newest per stream (SSRC). webrtcbin keeps only the
// last block of each peer's report: when the peer reports on the retransmission stream after
// the picture, the picture's figures are gone from its statistics until a report happens to
// end with them again. Filled from the RTCP as it arrives (any thread).
class ReceiverReports {
public:
    // The report blocks of a compound RTCP packet (sender and receiver reports), in order;
    // none when the packet is not valid RTCP.
    static std::vector<std::pair<quint32, ReportBlock>> blocksOf(GstBuffer* rtcp);
    void take(GstBuffer* rtcp);
    std::map<quint32, ReportBlock> blocks() const;

private:
    mutable std::mutex m_mutex;
    std::map<quint32, ReportBlock> m_blocks;
};

// Each "outbound-rtp" entry whose stream the peer reported on gets a "remote-inbound-rtp"
// entry with the newest figures (webrtcbin's own, where it listed one, keeps its other members).
void fillReceiverReports(RtcStatsReport& report, const std::map<quint32, ReportBlock>& blocks);

} // namespace fv
