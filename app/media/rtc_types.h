#pragma once
// Plain values of the WebRTC engine, named as in the W3C WebRTC API: descriptions, candidates,
// states, data-channel options and sender parameters, and the error every engine call throws.
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fv {

// A failed engine call. `name` is the W3C exception name ("InvalidStateError",
// "OperationError", "InvalidAccessError", "TypeError", "NotSupportedError", "SyntaxError").
class RtcError : public std::runtime_error {
public:
    RtcError(const QString& name, const QString& message);
    QString name() const { return m_name; }
    QString message() const { return m_message; }

private:
    QString m_name;
    QString m_message;
};

// Data channel messages larger than this are refused by every peer this App talks to.
inline constexpr qsizetype kMaxDataChannelMessageBytes = 65536;

enum class RtcSdpType { Offer, Pranswer, Answer, Rollback };
QString toString(RtcSdpType type);
std::optional<RtcSdpType> sdpTypeFromString(const QString& text);

// RTCSessionDescriptionInit.
struct RtcSessionDescription {
    RtcSdpType type = RtcSdpType::Offer;
    QString sdp;
};

// RTCIceCandidateInit. An empty `candidate` marks the end of gathering.
struct RtcIceCandidate {
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
};

enum class RtcPeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
QString toString(RtcPeerConnectionState state);

enum class RtcSignalingState { Stable, HaveLocalOffer, HaveRemoteOffer, HaveLocalPranswer, HaveRemotePranswer, Closed };
QString toString(RtcSignalingState state);

enum class RtcDataChannelState { Connecting, Open, Closing, Closed };
QString toString(RtcDataChannelState state);

enum class RtcRtpTransceiverDirection { SendRecv, SendOnly, RecvOnly, Inactive, Stopped };
QString toString(RtcRtpTransceiverDirection direction);
std::optional<RtcRtpTransceiverDirection> directionFromString(const QString& text);

enum class MediaKind { Audio, Video };
QString toString(MediaKind kind);

// RTCDataChannelInit.
struct RtcDataChannelInit {
    bool ordered = true;
    std::optional<int> maxPacketLifeTime;
    std::optional<int> maxRetransmits;
    QString protocol;
    bool negotiated = false;
    std::optional<int> id;
};

// RTCRtpTransceiverInit (without sendEncodings).
struct RtcRtpTransceiverInit {
    RtcRtpTransceiverDirection direction = RtcRtpTransceiverDirection::SendRecv;
    QStringList streamIds;
};

// RTCRtpEncodingParameters: the part a video sender honours.
struct RtcRtpEncodingParameters {
    bool active = true;
    std::optional<qint64> maxBitrate;   // bits per second
    std::optional<double> maxFramerate; // frames per second
    std::optional<double> scaleResolutionDownBy;
    QString priority = QStringLiteral("low");
};

// RTCRtpSendParameters.
struct RtcRtpSendParameters {
    QString transactionId;
    std::vector<RtcRtpEncodingParameters> encodings;
    QString degradationPreference = QStringLiteral("balanced");
};

} // namespace fv
