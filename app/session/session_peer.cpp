// The session's peer connection: its start on both sides, the data channels by label, the
// connection state with its grace while disconnected, the first connection, the route, the
// controller's heartbeat, the sender set-up of the host's answer, the relay-only setting and
// what the end of a session takes away and closes.
#include "service/api_error.h"
#include "session/close_resources.h"
#include "text/capability.h"
#include "link/desk_client.h"
#include "media/local_streams.h"
#include "media/peer_configuration.h"
#include "media/rtc_engine.h"
#include "media/rtc_stats.h"
#include "media/video_renderer.h"
#include "media/webrtcbin_engine.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>

namespace fv {

namespace {

const QString controlLabel = QStringLiteral("farolivent.control.v1");
const QString filesLabel = QStringLiteral("farolivent.files.v1");
constexpr qint64 kInterruptGraceMs = 10'000;
constexpr qint64 kHeartbeatMs = 1'000;
constexpr qint64 kRouteRefreshMs = 5'000;

Json descriptionPayload(const RtcSessionDescription& description)
{
    return Json{{"sdp", description.sdp.toStdString()}, {"type", toString(description.type).toStdString()}};
}

} // namespace

void DeskClient::setUpPeer(std::shared_ptr<RtcEngine> engine)
{
    rtcEngine = engine ? std::move(engine) : std::make_shared<WebrtcbinEngine>(*clock);
    if (live)
        startPeer = [](DeskClient& client) { return client.startPeerConnection(); };
    signalHook = [](DeskClient& client, Json message) { return client.handleSignal(std::move(message)); };
    sessionClosers = [](DeskClient& client) { return client.peerClosers(); };
}

void DeskClient::disposePeer()
{
    cancelTimer(m_routeTimer);
    cancelTimer(m_controlHeartbeatTimer);
    if (filesChannel) {
        filesChannel->disconnect(this);
        filesChannel->close();
    }
    if (m_peer) {
        m_peer->disconnect(this);
        m_peer->close();
    }
}

bool DeskClient::peerCurrent(const std::optional<QString>& sessionId, const RtcPeerConnection* peer) const
{
    return sessionId && currentSessionId() == sessionId && m_peer.get() == peer;
}

qint64 DeskClient::nextControlSeq()
{
    return ++m_controlSeq;
}

QCoro::Task<void> DeskClient::startPeerConnection()
{
    if (m_peer)
        co_return;
    const std::optional<QString> sessionId = currentSessionId();
    if (!sessionId)
        co_return;
    QPointer<DeskClient> self(this);
    m_remoteDescriptionSet = false;
    m_pendingCandidates.clear();

    const QString path = QStringLiteral("/v1/ice-servers?sessionId=") + QString::fromLatin1(QUrl::toPercentEncoding(*sessionId));
    auto call = api(QStringLiteral("GET"), path);
    const Json answer = co_await std::move(call);
    if (!self || currentSessionId() != sessionId || m_peer)
        co_return;
    Json servers = Json::array();
    if (!answer.is_object())
        throw FormatError(QStringLiteral("The service's ICE servers could not be read"));
    if (const auto it = answer.find("iceServers"); it != answer.end() && !it->is_null()) {
        if (!it->is_array())
            throw FormatError(QStringLiteral("The service's ICE servers are not a list"));
        servers = *it;
    }

    Json configuration;
    bool relayMissing = false;
    try {
        configuration = peerConfiguration(servers, relayOnly);
    } catch (const StateError& e) {
        if (e.text() != relayRequiredText())
            throw;
        relayMissing = true;
    }
    if (relayMissing) {
        auto ending = end(QStringLiteral("relay_required"));
        co_await std::move(ending);
        co_return;
    }

    RtcConfiguration rtc = rtcConfigurationFromJson(nlohmann::json::parse(configuration.dump()));
    rtc.localAddresses = iceAddressesFor(target().endpoint);
    std::shared_ptr<RtcPeerConnection> peer = rtcEngine->createPeerConnection(rtc);
    if (currentSessionId() != sessionId || m_peer) {
        peer->close();
        co_return;
    }
    m_peer = peer;
    RtcPeerConnection* raw = peer.get();
    QObject::connect(raw, &RtcPeerConnection::iceCandidate, this, [this, sessionId, raw](const RtcIceCandidate& candidate) {
        if (peerCurrent(sessionId, raw))
            localCandidate(candidate);
    });
    QObject::connect(raw, &RtcPeerConnection::connectionStateChange, this, [this, sessionId, raw](RtcPeerConnectionState state) {
        if (peerCurrent(sessionId, raw))
            peerStateChanged(state);
    });
    QObject::connect(raw, &RtcPeerConnection::track, this, [this, sessionId, raw](const RtcTrackEvent& event) {
        if (peerCurrent(sessionId, raw))
            remoteTrack(event);
    });

    if (host()) {
        if (!sessionUnattended() || hostAuthorized()) {
            const std::shared_ptr<MediaStream> capture = captureStream ? LocalStreams::instance().stream(*captureStream) : nullptr;
            if (!capture)
                throw StateError(QStringLiteral("Local capture approval is required"));
            for (const auto& track : capture->getTracks())
                peer->addTrack(track, {capture});
            renderer->setSource(capture);
        } else {
            m_unattendedStream = rtcEngine->createMediaStream(QStringLiteral("farolivent-unattended"));
        }
        QObject::connect(raw, &RtcPeerConnection::dataChannel, this, [this, sessionId, raw](const std::shared_ptr<RtcDataChannel>& channel) {
            if (peerCurrent(sessionId, raw))
                takeChannel(channel);
            else if (channel)
                channel->close();
        });
        inputGate.grant(epoch(), hostAuthorized() && capabilities().contains(wireName(Capability::inputControl)));
        co_return;
    }

    peer->addTransceiver(MediaKind::Video, RtcRtpTransceiverInit{RtcRtpTransceiverDirection::RecvOnly, {}});
    peer->addTransceiver(MediaKind::Audio, RtcRtpTransceiverInit{RtcRtpTransceiverDirection::RecvOnly, {}});
    RtcDataChannelInit init;
    init.ordered = true;
    init.protocol = QStringLiteral("sctp");
    takeChannel(peer->createDataChannel(controlLabel, init));
    takeChannel(peer->createDataChannel(filesLabel, init));
    auto creating = peer->createOffer();
    const RtcSessionDescription offer = co_await std::move(creating);
    if (!self || !peerCurrent(sessionId, raw))
        co_return;
    auto setting = peer->setLocalDescription(offer);
    co_await std::move(setting);
    if (!self || !peerCurrent(sessionId, raw))
        co_return;
    send(Json{{"type", "signal"}, {"sessionId", sessionId->toStdString()}, {"kind", "offer"}, {"payload", descriptionPayload(offer)}});
    cancelTimer(m_controlHeartbeatTimer);
    m_controlHeartbeatTimer = clock->createTimer();
    m_controlHeartbeatTimer->setSingleShot(false);
    QObject::connect(m_controlHeartbeatTimer.get(), &Timer::timeout, this, [this, sessionId] {
        if (currentSessionId() == sessionId)
            controlHeartbeat();
    });
    m_controlHeartbeatTimer->start(kHeartbeatMs);
}

void DeskClient::takeChannel(std::shared_ptr<RtcDataChannel> channel)
{
    if (!channel)
        return;
    const QString label = channel->label();
    if (label == controlLabel) {
        // Bound to the session now.
        takeControlChannel(std::move(channel));
    } else if (label == filesLabel) {
        if (filesChannel && filesChannel != channel) {
            filesChannel->disconnect(this);
            filesChannel->close();
        }
        // Kept open for the session, but nothing on it is read: this build takes no files.
        filesChannel = channel;
    } else {
        channel->close();
    }
}

void DeskClient::peerStateChanged(RtcPeerConnectionState state)
{
    if (!currentSession)
        return;
    switch (state) {
    case RtcPeerConnectionState::Disconnected: {
        if (peerInterruptTimer)
            return;
        const std::optional<QString> sessionId = currentSessionId();
        peerInterruptTimer = clock->singleShot(kInterruptGraceMs, [this, sessionId] {
            cancelTimer(peerInterruptTimer);
            if (currentSessionId() == sessionId)
                startDetached(end(QStringLiteral("connection_lost")));
        });
        display = QStringLiteral("The connection was interrupted. Waiting for it to come back…");
        notifyListeners();
        return;
    }
    case RtcPeerConnectionState::Failed:
        cancelTimer(peerInterruptTimer);
        startDetached(end(QStringLiteral("connection_lost")));
        return;
    case RtcPeerConnectionState::Connected:
        cancelTimer(peerInterruptTimer);
        if (heldSessionId)
            display = link().serviceRestarting()
                ? QStringLiteral("The Farolivent service is restarting. The session continues meanwhile.")
                : QStringLiteral("Lost the connection to the Farolivent service. The session continues while it reconnects.");
        else
            display = connectedStatus();
        if (!peerConnected)
            firstConnection();
        else
            notifyListeners();
        return;
    case RtcPeerConnectionState::New:
    case RtcPeerConnectionState::Connecting:
    case RtcPeerConnectionState::Closed:
        return;
    }
}

void DeskClient::firstConnection()
{
    peerConnected = true;
    send(Json{{"type", "session.connected"}, {"sessionId", currentSessionId().value_or(QString()).toStdString()}});
    // The inactivity tracking of an authorised host starts here once it exists.
    if (link().isOnline())
        armWatchdog();
    // A host never shares this computer's sound, so no sound-capture guard is needed here.
    notifyListeners();
    if (!m_peer)
        return;
    const std::weak_ptr<RtcPeerConnection> peer = m_peer;
    startDetached(refreshRoute(m_peer));
    cancelTimer(m_routeTimer);
    m_routeTimer = clock->createTimer();
    m_routeTimer->setSingleShot(false);
    QObject::connect(m_routeTimer.get(), &Timer::timeout, this, [this, peer] {
        if (auto current = peer.lock(); current && current == m_peer)
            startDetached(refreshRoute(current));
    });
    m_routeTimer->start(kRouteRefreshMs);
    // The quality loop starts here once it exists.
}

QCoro::Task<void> DeskClient::refreshRoute(std::shared_ptr<RtcPeerConnection> peer)
{
    QPointer<DeskClient> self(this);
    try {
        auto reading = peer->getStats();
        const RtcStatsReport report = co_await std::move(reading);
        if (!self || m_peer != peer)
            co_return;
        const std::optional<ConnectionRoute> route = selectedRoute(report.stats);
        if (!route || (m_route && m_route->toString() == route->toString()))
            co_return;
        m_route = route;
        qDebug().noquote() << QStringLiteral("Farolivent connection route: ") + route->toString();
        notifyListeners();
    } catch (...) {
        // Statistics are read again at the next refresh.
    }
}

void DeskClient::controlHeartbeat()
{
    if (!currentSession || host() || peerInterruptTimer)
        return;
    Json heartbeat = Json::object();
    heartbeat["v"] = 1;
    heartbeat["type"] = "heartbeat";
    heartbeat["seq"] = nextControlSeq();
    sendControl(heartbeat);
}

QCoro::Task<void> DeskClient::keepFullResolution(std::shared_ptr<RtcPeerConnection> peer)
{
    try {
        for (const auto& transceiver : peer->getTransceivers()) {
            const auto sender = transceiver->sender();
            const auto receiver = transceiver->receiver();
            std::shared_ptr<MediaStreamTrack> track = sender ? sender->track() : nullptr;
            if (!track && receiver)
                track = receiver->track();
            if (!track || track->kind() != MediaKind::Video || !sender)
                continue;
            RtcRtpSendParameters parameters = sender->getParameters();
            parameters.degradationPreference = QStringLiteral("maintain-resolution");
            auto applying = sender->setParameters(parameters);
            co_await std::move(applying);
        }
    } catch (...) {
        // The sender keeps its own preference.
    }
}

void DeskClient::prepareSendOnly()
{
    if (!m_peer || !m_unattendedStream)
        return;
    for (const auto& transceiver : m_peer->getTransceivers()) {
        const auto receiver = transceiver->receiver();
        const auto track = receiver ? receiver->track() : nullptr;
        if (!track)
            continue;
        if (track->kind() == MediaKind::Video) {
            transceiver->setDirection(RtcRtpTransceiverDirection::SendOnly);
            if (const auto sender = transceiver->sender())
                sender->setStreams({m_unattendedStream->id()});
        } else {
            transceiver->setDirection(RtcRtpTransceiverDirection::Inactive);
        }
    }
}

void DeskClient::resetMedia()
{
    // The media state of a session beyond the connection itself is reset here: the sound
    // requests and their timers, the quality loop and governor, the waiting media answers
    // and the peer's announced features, as those parts come in. None of them holds state
    // yet.
}

void DeskClient::setRelayOnly(bool value)
{
    if (currentSession && !pending())
        return;
    relayOnly = value;
    if (endReason == QLatin1String("relay_required"))
        setHostNotice(QString());
    notifyListeners();
    preferences->setBool(QStringLiteral("relayOnly"), value);
}

std::vector<Closer> DeskClient::peerClosers()
{
    cancelTimer(peerInterruptTimer);
    cancelTimer(m_controlHeartbeatTimer);
    cancelTimer(m_routeTimer);
    peerConnected = false;
    m_route.reset();
    resetMedia();

    const std::shared_ptr<RtcPeerConnection> peer = std::exchange(m_peer, nullptr);
    const std::shared_ptr<RtcDataChannel> files = std::exchange(filesChannel, nullptr);
    const std::optional<QString> captureId = std::exchange(captureStream, std::nullopt);
    const std::shared_ptr<MediaStream> capture = captureId ? LocalStreams::instance().stream(*captureId) : nullptr;
    const std::shared_ptr<MediaStream> unattended = std::exchange(m_unattendedStream, nullptr);
    m_remoteStream.reset();
    m_remoteDescriptionSet = false;
    m_pendingCandidates.clear();
    if (peer)
        peer->disconnect(this);
    if (files)
        files->disconnect(this);
    // Nothing more of the picture leaves this desk while the end is reported.
    if (capture)
        for (const auto& track : capture->getTracks())
            track->setEnabled(false);

    std::vector<Closer> closers;
    if (const std::shared_ptr<MediaStream> shown = renderer->source()) {
        closers.push_back([view = QPointer<VideoRenderer>(renderer.get()), shown = std::weak_ptr<MediaStream>(shown)]()
                              -> QCoro::Task<void> {
            // A later session may already show its own picture.
            if (view && view->source() == shown.lock())
                view->setSource(nullptr);
            co_return;
        });
    }
    if (captureId)
        closers.push_back([id = *captureId]() -> QCoro::Task<void> {
            stopCaptureStream(id);
            co_return;
        });
    if (files)
        closers.push_back([files]() -> QCoro::Task<void> {
            files->close();
            co_return;
        });
    if (peer)
        closers.push_back([peer]() -> QCoro::Task<void> {
            peer->close();
            co_return;
        });
    if (unattended)
        closers.push_back([unattended]() -> QCoro::Task<void> {
            for (const auto& track : unattended->getTracks())
                track->stop();
            co_return;
        });
    return closers;
}

} // namespace fv
