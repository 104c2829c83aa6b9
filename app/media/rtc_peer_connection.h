#pragma once
// RTCPeerConnection and its senders, receivers and transceivers, by their W3C names. Methods
// are called on the App's thread; asynchronous ones are coroutines that throw RtcError. Every
// signal is emitted on the App's thread. The engine behind it is webrtcbin in the App and an
// in-memory pair in tests (see rtc_engine.h).
#include "media/media_stream.h"
#include "media/rtc_data_channel.h"
#include "media/rtc_types.h"

#include <QCoroTask>
#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace fv {

struct RtcStatsReport;

class RtcRtpSender {
public:
    virtual ~RtcRtpSender() = default;
    virtual std::shared_ptr<MediaStreamTrack> track() const = 0;
    // Stream ids announced with the track (msid); takes effect at the next description.
    virtual void setStreams(const QStringList& streamIds) = 0;
    virtual QStringList streamIds() const = 0;
    virtual RtcRtpSendParameters getParameters() = 0;
    // Applies scale, frame rate, bit rate and `active` of the single encoding while media
    // flows. InvalidModificationError unless `transactionId` is the last one handed out.
    virtual QCoro::Task<void> setParameters(RtcRtpSendParameters parameters) = 0;
    // Swaps the sent track without renegotiation; none stops sending.
    virtual QCoro::Task<void> replaceTrack(std::shared_ptr<MediaStreamTrack> track) = 0;
};

class RtcRtpReceiver {
public:
    virtual ~RtcRtpReceiver() = default;
    virtual std::shared_ptr<MediaStreamTrack> track() const = 0;
};

class RtcRtpTransceiver {
public:
    virtual ~RtcRtpTransceiver() = default;
    virtual MediaKind kind() const = 0;
    virtual std::optional<QString> mid() const = 0;
    virtual RtcRtpTransceiverDirection direction() const = 0;
    virtual void setDirection(RtcRtpTransceiverDirection direction) = 0;
    virtual std::optional<RtcRtpTransceiverDirection> currentDirection() const = 0;
    virtual std::shared_ptr<RtcRtpSender> sender() const = 0;
    virtual std::shared_ptr<RtcRtpReceiver> receiver() const = 0;
};

struct RtcTrackEvent {
    std::shared_ptr<RtcRtpReceiver> receiver;
    std::shared_ptr<MediaStreamTrack> track;
    std::vector<std::shared_ptr<MediaStream>> streams;
    std::shared_ptr<RtcRtpTransceiver> transceiver;
};

class RtcPeerConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<RtcSessionDescription> createOffer() = 0;
    virtual QCoro::Task<RtcSessionDescription> createAnswer() = 0;
    virtual QCoro::Task<void> setLocalDescription(RtcSessionDescription description) = 0;
    // Refuses (before applying anything) a rollback and, after the first negotiation, an
    // offer that changes the direction of an existing media section: NotSupportedError.
    virtual QCoro::Task<void> setRemoteDescription(RtcSessionDescription description) = 0;
    // Maps `sdpMid` to its media section through the remote description; OperationError
    // before a remote description or for an unknown mid.
    virtual QCoro::Task<void> addIceCandidate(RtcIceCandidate candidate) = 0;
    virtual std::optional<RtcSessionDescription> localDescription() const = 0;
    virtual std::optional<RtcSessionDescription> remoteDescription() const = 0;

    virtual std::shared_ptr<RtcRtpSender> addTrack(const std::shared_ptr<MediaStreamTrack>& track,
                                                   const std::vector<std::shared_ptr<MediaStream>>& streams) = 0;
    virtual void removeTrack(const std::shared_ptr<RtcRtpSender>& sender) = 0;
    virtual std::shared_ptr<RtcRtpTransceiver> addTransceiver(MediaKind kind, const RtcRtpTransceiverInit& init) = 0;
    virtual std::vector<std::shared_ptr<RtcRtpTransceiver>> getTransceivers() const = 0;
    std::vector<std::shared_ptr<RtcRtpSender>> getSenders() const;
    std::vector<std::shared_ptr<RtcRtpReceiver>> getReceivers() const;

    virtual std::shared_ptr<RtcDataChannel> createDataChannel(const QString& label, const RtcDataChannelInit& init) = 0;
    virtual QCoro::Task<RtcStatsReport> getStats() = 0;

    // Stops media, closes every channel and the transport; within the closers' 3 s.
    virtual void close() = 0;
    virtual RtcPeerConnectionState connectionState() const = 0;
    virtual RtcSignalingState signalingState() const = 0;

Q_SIGNALS:
    // A local candidate; an empty `candidate` marks the end of gathering.
    void iceCandidate(const fv::RtcIceCandidate& candidate);
    void connectionStateChange(fv::RtcPeerConnectionState state);
    void signalingStateChange(fv::RtcSignalingState state);
    void track(const fv::RtcTrackEvent& event);
    void dataChannel(const std::shared_ptr<fv::RtcDataChannel>& channel);
};

} // namespace fv
