/*
 * Converts the WebRTC enums to their W3C strings and, for description types and directions, back
 * again. The reverse lookups compare against toString(), so each spelling is written in one place
 * only. The error type joins its name and message for what() while keeping both parts readable on
 * their own.
 */
#include "media/rtc_types.h"

namespace fv {

// RtcError("TypeError", "too big") yields "TypeError: too big" from what(), while name() stays
// "TypeError", so callers can branch on it without parsing text.
RtcError::RtcError(const QString& name, const QString& message)
    : std::runtime_error(QString(name + QStringLiteral(": ") + message).toStdString()), m_name(name), m_message(message)
{
}

QString toString(RtcSdpType type)
{
    switch (type) {
    case RtcSdpType::Offer:
        return QStringLiteral("offer");
    case RtcSdpType::Pranswer:
        return QStringLiteral("pranswer");
    case RtcSdpType::Answer:
        return QStringLiteral("answer");
    case RtcSdpType::Rollback:
        return QStringLiteral("rollback");
    }
    // Reached only for a value outside the enumerators, such as one made by a cast; the result is
    // then a null string. The other switches here end the same way.
    return {};
}

std::optional<RtcSdpType> sdpTypeFromString(const QString& text)
{
    // Matching is exact and case-sensitive: "answer" is found, "Answer" is not. A new enumerator
    // must be added to this list as well as to toString(), or its text will not convert back.
    for (auto type : {RtcSdpType::Offer, RtcSdpType::Pranswer, RtcSdpType::Answer, RtcSdpType::Rollback})
        if (toString(type) == text)
            return type;
    return std::nullopt;
}

QString toString(RtcPeerConnectionState state)
{
    switch (state) {
    case RtcPeerConnectionState::New:
        return QStringLiteral("new");
    case RtcPeerConnectionState::Connecting:
        return QStringLiteral("connecting");
    case RtcPeerConnectionState::Connected:
        return QStringLiteral("connected");
    case RtcPeerConnectionState::Disconnected:
        return QStringLiteral("disconnected");
    case RtcPeerConnectionState::Failed:
        return QStringLiteral("failed");
    case RtcPeerConnectionState::Closed:
        return QStringLiteral("closed");
    }
    return {};
}

QString toString(RtcSignalingState state)
{
    // The hyphenated spellings are the W3C ones and differ from the enumerator names, so they
    // cannot be derived from them.
    switch (state) {
    case RtcSignalingState::Stable:
        return QStringLiteral("stable");
    case RtcSignalingState::HaveLocalOffer:
        return QStringLiteral("have-local-offer");
    case RtcSignalingState::HaveRemoteOffer:
        return QStringLiteral("have-remote-offer");
    case RtcSignalingState::HaveLocalPranswer:
        return QStringLiteral("have-local-pranswer");
    case RtcSignalingState::HaveRemotePranswer:
        return QStringLiteral("have-remote-pranswer");
    case RtcSignalingState::Closed:
        return QStringLiteral("closed");
    }
    return {};
}

QString toString(RtcDataChannelState state)
{
    switch (state) {
    case RtcDataChannelState::Connecting:
        return QStringLiteral("connecting");
    case RtcDataChannelState::Open:
        return QStringLiteral("open");
    case RtcDataChannelState::Closing:
        return QStringLiteral("closing");
    case RtcDataChannelState::Closed:
        return QStringLiteral("closed");
    }
    return {};
}

QString toString(RtcRtpTransceiverDirection direction)
{
    switch (direction) {
    case RtcRtpTransceiverDirection::SendRecv:
        return QStringLiteral("sendrecv");
    case RtcRtpTransceiverDirection::SendOnly:
        return QStringLiteral("sendonly");
    case RtcRtpTransceiverDirection::RecvOnly:
        return QStringLiteral("recvonly");
    case RtcRtpTransceiverDirection::Inactive:
        return QStringLiteral("inactive");
    case RtcRtpTransceiverDirection::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

std::optional<RtcRtpTransceiverDirection> directionFromString(const QString& text)
{
    using D = RtcRtpTransceiverDirection;
    // As with description types, a direction missing from this list could be printed but not read
    // back; unknown or empty text gives none.
    for (auto d : {D::SendRecv, D::SendOnly, D::RecvOnly, D::Inactive, D::Stopped})
        if (toString(d) == text)
            return d;
    return std::nullopt;
}

QString toString(MediaKind kind)
{
    // Anything other than Audio is reported as "video", so a third kind would need its own case
    // here.
    return kind == MediaKind::Audio ? QStringLiteral("audio") : QStringLiteral("video");
}

} // namespace fv
