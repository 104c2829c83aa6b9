#pragma once
// The engine's test double: peer connections of one process joined in memory. Descriptions
// name their connection, so an offer and its answer pair two connections; then both connect,
// the offerer's data channels appear on the answerer, and a sent video track's frames reach
// the other side's receiving track. Everything is delivered through the event loop, in order.
// Tests steer the connection state and the statistics.
#include "media/rtc_engine.h"
#include "media/rtc_stats.h"

#include <QPointer>
#include <QSize>
#include <map>

namespace fv {

class MemoryDataChannel : public RtcDataChannel {
    Q_OBJECT
public:
    MemoryDataChannel(const QString& label, const RtcDataChannelInit& init);
    // Two channels joined to each other, both opening on the next turn of the event loop.
    static std::pair<std::shared_ptr<MemoryDataChannel>, std::shared_ptr<MemoryDataChannel>>
    pair(const QString& label, const RtcDataChannelInit& init = {});
    static void join(const std::shared_ptr<MemoryDataChannel>& a, const std::shared_ptr<MemoryDataChannel>& b);

    QString label() const override { return m_label; }
    RtcDataChannelInit options() const override { return m_options; }
    std::optional<int> id() const override { return m_options.id; }
    RtcDataChannelState readyState() const override { return m_state; }
    quint64 bufferedAmount() const override { return m_buffered; }
    quint64 bufferedAmountLowThreshold() const override { return m_lowThreshold; }
    void setBufferedAmountLowThreshold(quint64 bytes) override { m_lowThreshold = bytes; }
    void send(const QString& text) override;
    void send(const QByteArray& data) override;
    void close() override;

    // Test hook: data stays "buffered" until releaseBuffered().
    void holdSends(bool hold) { m_hold = hold; }
    void releaseBuffered();
    std::vector<RtcDataChannelMessage> sent() const { return m_sent; }

private:
    void deliver(const RtcDataChannelMessage& message);
    void openNow();
    void closeNow();

    QString m_label;
    RtcDataChannelInit m_options;
    RtcDataChannelState m_state = RtcDataChannelState::Connecting;
    std::weak_ptr<MemoryDataChannel> m_peer;
    quint64 m_buffered = 0;
    quint64 m_lowThreshold = 0;
    bool m_hold = false;
    std::vector<RtcDataChannelMessage> m_held;
    std::vector<RtcDataChannelMessage> m_sent;
};

class MemoryRtcEngine;

class MemoryPeerConnection : public RtcPeerConnection {
    Q_OBJECT
public:
    MemoryPeerConnection(MemoryRtcEngine& engine, const RtcConfiguration& configuration, const QString& name);
    ~MemoryPeerConnection() override;

    QCoro::Task<RtcSessionDescription> createOffer() override;
    QCoro::Task<RtcSessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(RtcSessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(RtcSessionDescription description) override;
    QCoro::Task<void> addIceCandidate(RtcIceCandidate candidate) override;
    std::optional<RtcSessionDescription> localDescription() const override { return m_local; }
    std::optional<RtcSessionDescription> remoteDescription() const override { return m_remote; }
    std::shared_ptr<RtcRtpSender> addTrack(const std::shared_ptr<MediaStreamTrack>& track,
                                           const std::vector<std::shared_ptr<MediaStream>>& streams) override;
    void removeTrack(const std::shared_ptr<RtcRtpSender>& sender) override;
    std::shared_ptr<RtcRtpTransceiver> addTransceiver(MediaKind kind, const RtcRtpTransceiverInit& init) override;
    std::vector<std::shared_ptr<RtcRtpTransceiver>> getTransceivers() const override;
    std::shared_ptr<RtcDataChannel> createDataChannel(const QString& label, const RtcDataChannelInit& init) override;
    QCoro::Task<RtcStatsReport> getStats() override;
    void close() override;
    RtcPeerConnectionState connectionState() const override { return m_state; }
    RtcSignalingState signalingState() const override { return m_signaling; }

    QString name() const { return m_name; }
    const RtcConfiguration& configuration() const { return m_configuration; }
    // Test hooks.
    void setConnectionState(RtcPeerConnectionState state);
    void setStats(RtcStatsReport report) { m_stats = std::move(report); }
    std::vector<RtcIceCandidate> addedCandidates() const { return m_candidates; }

    class Transceiver;

private:
    QString describe(RtcSdpType type) const;
    void connectWith(MemoryPeerConnection& answerer);
    void requireOpen() const;

    MemoryRtcEngine& m_engine;
    RtcConfiguration m_configuration;
    QString m_name;
    std::optional<RtcSessionDescription> m_local;
    std::optional<RtcSessionDescription> m_remote;
    std::vector<std::shared_ptr<Transceiver>> m_transceivers;
    std::vector<std::shared_ptr<MemoryDataChannel>> m_channels;
    std::vector<RtcIceCandidate> m_candidates;
    QPointer<MemoryPeerConnection> m_peer;
    RtcPeerConnectionState m_state = RtcPeerConnectionState::New;
    RtcSignalingState m_signaling = RtcSignalingState::Stable;
    std::optional<RtcStatsReport> m_stats;
    bool m_closed = false;
};

class MemoryRtcEngine : public RtcEngine {
public:
    std::shared_ptr<RtcPeerConnection> createPeerConnection(const RtcConfiguration& configuration) override;
    // The sizes senders were prepared for, in order (0 x 0: let go).
    void prepareVideoSender(int width, int height) override { preparedSenders.emplace_back(width, height); }
    std::vector<QSize> preparedSenders;
    // Every connection made, in order (tests inspect them).
    std::vector<std::weak_ptr<MemoryPeerConnection>> connections;
    MemoryPeerConnection* find(const QString& name) const;
    // When set, createPeerConnection throws this error.
    std::optional<RtcError> failNextCreate;
    // The candidate lines each description's gathering gives before its end; by default one on
    // loopback, relayed under relay-only and a host candidate otherwise.
    std::optional<QStringList> gathering;

private:
    int m_next = 0;
};

} // namespace fv
