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
    QString kind; // "audio", "video", "application", ...
    QString mid;  // "" when the section has none
    RtcRtpTransceiverDirection direction = RtcRtpTransceiverDirection::SendRecv;
    QString streamId; // first a=msid stream id, "" when none ("-" too)
    QString trackId;
};

std::vector<SdpMediaSection> sdpMediaSections(const QString& sdp);
// The m-line index of `mid`, none when the description has no such section.
std::optional<int> sdpMLineIndexOf(const QString& sdp, const QString& mid);

// The RTP header extension that names a packet's media section, so that a receiver can route
// packets before it knows their SSRC.
inline const QString kSdpMidExtension = QStringLiteral("urn:ietf:params:rtp-hdrext:sdes:mid");
// The id we give the MID extension in our own offers.
inline constexpr int kSdpMidExtensionId = 1;

// The id of `uri`'s extension in a media section, none when the section does not carry it.
std::optional<int> sdpExtensionId(const QString& sdp, int sectionIndex, const QString& uri);

struct SdpSender {
    MediaKind kind = MediaKind::Video;
    QString streamId; // "" when the track belongs to no stream
    QString trackId;
};

// Puts a description webrtcbin made into the form standard stacks read the same way whatever
// the moment it was made:
// - one msid form: a media-level "a=msid:<stream> <track>" in each sending audio or video
//   section (taken from `senders` in order of kind), none in other sections, no "a=ssrc:... msid:"
//   lines, and the session's "a=msid-semantic: WMS" line;
// - the MID header extension and no other: in an answer with the id of the same section of
//   `remoteOffer` (left out where the offer does not carry it or gives it an id above the
//   one-byte form's 14), in an offer in every RTP section
//   with the id the description already gives it, else ours;
// - no transport-cc feedback, as the transport-wide congestion control extension is never
//   negotiated.
QString standardDescription(const QString& sdp, std::vector<SdpSender> senders,
                            const std::optional<QString>& remoteOffer);

} // namespace fv
