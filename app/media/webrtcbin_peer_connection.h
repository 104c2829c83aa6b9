#pragma once
// RTCPeerConnection over GStreamer's webrtcbin (1.22). One pipeline per connection; the
// sender's encoder bins and the receiving chains live in it. webrtcbin's signals and promise
// replies arrive on GStreamer threads and are passed to the App's thread before they touch
// any state; the connection state goes through our liveness monitor.
#include "media/ice_config.h"
#include "media/webrtcbin_engine.h"
#include "media/rtc_peer_connection.h"
#include "media/sdp_media.h"

#include <map>
#include <memory>

typedef struct _GObject GObject;

namespace fv {

class Clock;
class LivenessMonitor;
class WebrtcbinDataChannel;

class WebrtcbinPeerConnection : public RtcPeerConnection {
    Q_OBJECT
public:
    // Throws RtcError when the configuration cannot be applied.
    WebrtcbinPeerConnection(const RtcConfiguration& configuration, Clock& clock, const WebrtcbinOptions& options = {});
    ~WebrtcbinPeerConnection() override;

    QCoro::Task<RtcSessionDescription> createOffer() override;
    QCoro::Task<RtcSessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(RtcSessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(RtcSessionDescription description) override;
    QCoro::Task<void> addIceCandidate(RtcIceCandidate candidate) override;
    std::optional<RtcSessionDescription> localDescription() const override;
    std::optional<RtcSessionDescription> remoteDescription() const override;

    std::shared_ptr<RtcRtpSender> addTrack(const std::shared_ptr<MediaStreamTrack>& track,
                                           const std::vector<std::shared_ptr<MediaStream>>& streams) override;
    void removeTrack(const std::shared_ptr<RtcRtpSender>& sender) override;
    std::shared_ptr<RtcRtpTransceiver> addTransceiver(MediaKind kind, const RtcRtpTransceiverInit& init) override;
    std::vector<std::shared_ptr<RtcRtpTransceiver>> getTransceivers() const override;

    std::shared_ptr<RtcDataChannel> createDataChannel(const QString& label, const RtcDataChannelInit& init) override;
    QCoro::Task<RtcStatsReport> getStats() override;

    void close() override;
    RtcPeerConnectionState connectionState() const override;
    RtcSignalingState signalingState() const override { return m_signaling; }

    // Bytes received on the transport so far (what the liveness monitor watches).
    quint64 inboundBytes() const;
    // The receive buffer the kernel gives the selected transport socket (0 before one is
    // selected): deep while video comes in, the kernel's default otherwise.
    int transportReceiveBufferBytes() const;

    struct Core;
    class Transceiver;
    class Sender;
    class Receiver;

private:
    enum class DescriptionSide { Local, Remote };
    // Hands a description to webrtcbin and, once it is applied, brings the signaling state,
    // transceivers, certificate watches and negotiated extensions up to date.
    QCoro::Task<void> applyDescription(DescriptionSide side, RtcSessionDescription description);
    std::optional<RtcSessionDescription> currentDescription(DescriptionSide side) const;
    void handleTransportState(int state);
    void handleSignalingState(int state);
    void handleLocalCandidate(int mline, const QString& candidate);
    void handleGatheringComplete();
    void handleDataChannel(const std::shared_ptr<void>& watch);
    std::shared_ptr<Transceiver> wrap(void* gstTransceiver);
    void syncTransceivers();
    void fireTrackEvents();
    void requireOpen() const;
    void updateLivenessWatch();
    void updateReceiveBuffer();
    std::vector<SdpSender> sdpSenders() const;
    // Writes the header extensions the answer agreed on into the packets of our senders.
    void applyNegotiatedExtensions(const QString& answer);
    // The DTLS transports in use (each with a reference the caller drops).
    std::vector<GObject*> dtlsTransports() const;
    // Watches the handshake of every transport not watched yet.
    void watchCertificates();
    // The peer's certificate is not the one its description names.
    void refuseCertificate();

    std::shared_ptr<Core> m_core;
    std::vector<std::shared_ptr<Transceiver>> m_transceivers;
    std::vector<std::shared_ptr<WebrtcbinDataChannel>> m_channels;
    std::map<QString, std::shared_ptr<MediaStream>> m_remoteStreams;
    std::map<QString, QString> m_firedTracks; // mid -> stream id of the last track event
    LivenessMonitor* m_liveness = nullptr;
    RtcSignalingState m_signaling = RtcSignalingState::Stable;
    bool m_closed = false;
    bool m_negotiatedOnce = false;
};

} // namespace fv
