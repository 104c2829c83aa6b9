#pragma once
// webrtcbin's get-stats reply as a W3C statistics report: hyphenated names become camelCase,
// enums their W3C strings, and what webrtcbin does not measure (frame size and rate, frames
// encoded, decoded and dropped, freezes) is filled from our own pad probes.
#include "media/rtc_stats.h"
#include "media/rtc_types.h"

#include <optional>

typedef struct _GstStructure GstStructure;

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

} // namespace fv
