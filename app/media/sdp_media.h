#pragma once
// The few facts the engine reads from a session description: per media section its kind,
// mid, direction and announced stream.
#include "media/rtc_types.h"

#include <QString>
#include <optional>
#include <vector>

namespace fv {

struct SdpMediaSection {
    int index = 0;
    QString kind;                          // "audio", "video", "application", ...
    QString mid;                           // "" when the section has none
    RtcRtpTransceiverDirection direction = RtcRtpTransceiverDirection::SendRecv;
    QString streamId;                      // first a=msid stream id, "" when none ("-" too)
    QString trackId;
};

std::vector<SdpMediaSection> sdpMediaSections(const QString& sdp);
// The m-line index of `mid`, none when the description has no such section.
std::optional<int> sdpMLineIndexOf(const QString& sdp, const QString& mid);

} // namespace fv
