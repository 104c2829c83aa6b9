#pragma once
// The peer connection of one session: its start on both sides, the data channels by label, the
// signaling (offer or answer and ICE candidates), the connection state with its 10 s grace
// while disconnected, the first connection, the route, the controller's heartbeat, the sender
// set-up of the host's answer, and what the end takes away and closes.
#include "media/connection_route.h"
#include "media/rtc_types.h"
#include "session/close_resources.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace fvtest {
struct SessionBuilder;
}

namespace fv {

class MediaStream;
class RtcDataChannel;
class RtcPeerConnection;
class Session;
class SessionLink;
class Timer;
struct RtcTrackEvent;

class SessionPeer : public QObject {
    Q_OBJECT
public:
    static inline const QString controlLabel = QStringLiteral("farolivent.control.v1");
    static inline const QString filesLabel = QStringLiteral("farolivent.files.v1");
    static constexpr qint64 interruptGraceMs = 10'000;
    static constexpr qint64 heartbeatMs = 1'000;
    static constexpr qint64 routeRefreshMs = 5'000;

    SessionPeer(Session& session, SessionLink& link);
    ~SessionPeer() override;

    // Makes the connection: the host waits for the offer, the controller sends it.
    QCoro::Task<void> start();
    // One `signal` message of the partner.
    QCoro::Task<void> handleSignal(nlohmann::ordered_json message);
    // A data channel of the session, by its label: the control channel goes to the session's
    // control channel, the files channel is kept, any other is closed.
    void takeChannel(std::shared_ptr<RtcDataChannel> channel);
    // One heartbeat of the controller on the control channel (the timer's tick).
    void heartbeat();
    // Takes the connection, files channel and streams away and gives their closers; nothing
    // more of the picture leaves this desk from now on.
    std::vector<Closer> takeClosers(std::optional<QString> captureId);

    const std::shared_ptr<RtcPeerConnection>& connection() const { return m_peer; }
    const std::shared_ptr<RtcDataChannel>& filesChannel() const { return m_files; }
    const std::shared_ptr<MediaStream>& remoteStream() const { return m_remoteStream; }
    const std::shared_ptr<MediaStream>& unattendedStream() const { return m_unattendedStream; }
    bool remoteDescriptionSet() const { return m_remoteDescriptionSet; }
    std::size_t pendingCandidates() const { return m_pendingCandidates.size(); }
    const std::optional<ConnectionRoute>& route() const { return m_route; }
    // It was connected once in this session.
    bool connected() const { return m_connected; }
    // Disconnected now, within the grace.
    bool interrupted() const { return bool(m_interruptTimer); }

private:
    friend struct ::fvtest::SessionBuilder;
    bool current(const RtcPeerConnection* peer) const;
    void stateChanged(RtcPeerConnectionState state);
    void firstConnection();
    void localCandidate(const RtcIceCandidate& candidate);
    void remoteTrack(const RtcTrackEvent& event);
    QCoro::Task<void> refreshRoute(std::shared_ptr<RtcPeerConnection> peer);
    QCoro::Task<void> keepFullResolution(std::shared_ptr<RtcPeerConnection> peer);
    void prepareSendOnly();

    Session& m_session;
    SessionLink& m_link;
    std::shared_ptr<RtcPeerConnection> m_peer;
    std::shared_ptr<RtcDataChannel> m_files;
    bool m_remoteDescriptionSet = false;
    std::vector<RtcIceCandidate> m_pendingCandidates;
    std::shared_ptr<MediaStream> m_unattendedStream;
    std::optional<QString> m_unattendedPlaceholder; // the empty track's stream in LocalStreams
    std::shared_ptr<MediaStream> m_remoteStream;
    std::optional<ConnectionRoute> m_route;
    bool m_connected = false;
    bool m_closed = false;
    // Relay-only: the connection may use relayed candidates only, and whether one was gathered.
    bool m_relayOnly = false;
    bool m_relayGathered = false;
    std::unique_ptr<Timer> m_interruptTimer;
    std::unique_ptr<Timer> m_routeTimer;
    std::unique_ptr<Timer> m_heartbeatTimer;
};

} // namespace fv
