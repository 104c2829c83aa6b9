// The session's peer connection: its start on both sides, the data channels by label, the
// connection state with its grace while disconnected, the first connection, the route, the
// controller's heartbeat, the sender set-up of the host's answer and what the end of a session
// takes away and closes.
#include "session/session_peer.h"
#include "session/session_inactivity.h"

#include "service/api_error.h"
#include "service/service_link.h"
#include "session/control_channel.h"
#include "session/session.h"
#include "session/files/session_files.h"
#include "session/session_media.h"
#include "text/capability.h"
#include "media/host_input.h"
#include "media/input_pacer.h"
#include "media/local_streams.h"
#include "media/peer_configuration.h"
#include "media/rtc_engine.h"
#include "media/rtc_stats.h"
#include "media/video_renderer.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/failure_log.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>

namespace fv {

namespace {

// The form in which a description travels as the payload of a "signal" frame: the SDP text and its
// type as a word.
Json descriptionPayload(const RtcSessionDescription& description)
{
    return Json{{"sdp", description.sdp.toStdString()}, {"type", toString(description.type).toStdString()}};
}

} // namespace

SessionPeer::SessionPeer(Session& session, SessionLink& link) : QObject(nullptr), m_session(session), m_link(link) {}

// Signals are disconnected before each close, so that closing cannot call back into an object that
// is being destroyed. After takeClosers the members are already empty and only the timers are left
// to cancel.
SessionPeer::~SessionPeer()
{
    cancelTimer(m_interruptTimer);
    cancelTimer(m_routeTimer);
    cancelTimer(m_heartbeatTimer);
    if (m_files) {
        m_files->disconnect(this);
        m_files->close();
    }
    if (m_peer) {
        m_peer->disconnect(this);
        m_peer->close();
    }
}

// Every handler of a connection asks this first: a signal from a connection that was replaced, or
// that arrives after the end began, must not touch the state of the session.
bool SessionPeer::current(const RtcPeerConnection* peer) const
{
    return !m_closed && m_peer.get() == peer;
}

// Sets up the connection once; a second call does nothing while one exists or after the end. Both
// roles fetch the ICE servers and create the connection. The host then attaches its media and
// returns to wait for the offer, while the controller goes on to create the channels and send that
// offer.
QCoro::Task<void> SessionPeer::start()
{
    if (m_peer || m_closed)
        co_return;
    const QString sessionId = m_session.id();
    QPointer<SessionPeer> self(this);
    m_remoteDescriptionSet = false;
    m_pendingCandidates.clear();
    m_relayGathered = false;

    const QString path = QStringLiteral("/v1/ice-servers?sessionId=")
        + QString::fromLatin1(QUrl::toPercentEncoding(sessionId));
    auto call = m_link.callApi(QStringLiteral("GET"), path, std::nullopt);
    const Json answer = co_await std::move(call);
    // While the service was answering, the session may have ended, this object may be gone or
    // another start may have created the connection.
    if (!self || m_closed || m_peer)
        co_return;
    Json servers = Json::array();
    if (!answer.is_object())
        throw FormatError(QStringLiteral("The service's ICE servers could not be read"));
    // A missing or null list is accepted as an empty one; a value of another type is an error.
    if (const auto it = answer.find("iceServers"); it != answer.end() && !it->is_null()) {
        if (!it->is_array())
            throw FormatError(QStringLiteral("The service's ICE servers are not a list"));
        servers = *it;
    }

    Json configuration;
    // A coroutine cannot await inside a catch block, so the handler only notes the case and the
    // session is ended below it.
    bool relayMissing = false;
    try {
        configuration = peerConfiguration(servers, m_link.relayOnlyChosen());
    } catch (const StateError& e) {
        // This one StateError is told apart by its text; every other one goes on to the caller.
        if (e.text() != relayRequiredText())
            throw;
        relayMissing = true;
    }
    if (relayMissing) {
        auto ending = m_session.end(QStringLiteral("relay_required"));
        co_await std::move(ending);
        co_return;
    }

    // The round trip through text turns the ordered JSON into the plain JSON type that the parser
    // takes.
    RtcConfiguration rtc = rtcConfigurationFromJson(nlohmann::json::parse(configuration.dump()));
    m_relayOnly = rtc.relayOnly;
    rtc.localAddresses = iceAddressesFor(m_link.linkEndpoint());
    std::shared_ptr<RtcPeerConnection> peer = m_link.peerEngine().createPeerConnection(rtc);
    // The new connection is not yet held by the session here, so takeClosers would not find it and
    // it has to be closed on the spot.
    if (m_closed || m_peer) {
        peer->close();
        co_return;
    }
    // Stored before the handlers are connected, because current() compares against it and would
    // otherwise reject the first signals.
    m_peer = peer;
    // The handlers capture a plain pointer and use it only for comparison. A shared one, kept
    // inside the connection's own signal, would keep the connection alive for good.
    RtcPeerConnection* raw = peer.get();
    QObject::connect(raw, &RtcPeerConnection::iceCandidate, this, [this, raw](const RtcIceCandidate& candidate) {
        if (current(raw))
            localCandidate(candidate);
    });
    QObject::connect(raw, &RtcPeerConnection::connectionStateChange, this, [this, raw](RtcPeerConnectionState state) {
        if (current(raw))
            stateChanged(state);
    });
    QObject::connect(raw, &RtcPeerConnection::track, this, [this, raw](const RtcTrackEvent& event) {
        if (current(raw))
            remoteTrack(event);
    });

    if (m_session.host()) {
        // An attended host must already have an approved capture, and its tracks are added now so
        // that the answer can carry them. Otherwise only an empty stream is made, which
        // prepareSendOnly fills with a placeholder before the answer.
        if (!m_session.unattended() || m_session.hostAuthorized()) {
            const std::optional<QString> captureId = m_session.captureStream();
            const std::shared_ptr<MediaStream> capture = captureId ? LocalStreams::instance().stream(*captureId)
                                                                   : nullptr;
            if (!capture)
                throw StateError(QStringLiteral("Local capture approval is required"));
            for (const auto& track : capture->getTracks())
                peer->addTrack(track, {capture});
            m_link.pictureRenderer().setSource(capture);
        } else {
            m_unattendedStream = m_link.peerEngine().createMediaStream(QStringLiteral("farolivent-unattended"));
        }
        // The controller creates both data channels, so the host learns of them only through this
        // signal. A channel of an outdated connection is closed instead of taken.
        QObject::connect(raw, &RtcPeerConnection::dataChannel, this,
                         [this, raw](const std::shared_ptr<RtcDataChannel>& channel) {
                             if (current(raw))
                                 takeChannel(channel);
                             else if (channel)
                                 channel->close();
                         });
        // Input is granted for the current epoch, and only when the host is authorized and the
        // session holds the input capability.
        m_link.hostInput().gate.grant(m_session.epoch(),
                                      m_session.hostAuthorized()
                                          && m_session.capabilities().contains(wireName(Capability::inputControl)));
        co_return;
    }

    // Transceivers and data channels must exist before createOffer, since the offer describes what
    // is there at that moment. The controller only receives, both for video and for audio.
    peer->addTransceiver(MediaKind::Video, RtcRtpTransceiverInit{RtcRtpTransceiverDirection::RecvOnly, {}});
    peer->addTransceiver(MediaKind::Audio, RtcRtpTransceiverInit{RtcRtpTransceiverDirection::RecvOnly, {}});
    RtcDataChannelInit init;
    init.ordered = true;
    init.protocol = QStringLiteral("sctp");
    takeChannel(peer->createDataChannel(controlLabel, init));
    takeChannel(peer->createDataChannel(filesLabel, init));
    auto creating = peer->createOffer();
    const RtcSessionDescription offer = co_await std::move(creating);
    // Each wait can outlast the session or the connection, so this is checked after every one of
    // them before going on.
    if (!self || !current(raw))
        co_return;
    auto setting = peer->setLocalDescription(offer);
    co_await std::move(setting);
    if (!self || !current(raw))
        co_return;
    // Sent only after the offer has become the local description, so the connection is ready when
    // the answer comes back.
    m_link.sendFrame(Json{{"type", "signal"},
                          {"sessionId", sessionId.toStdString()},
                          {"kind", "offer"},
                          {"payload", descriptionPayload(offer)}});
    // Only the controller gets this far, so only it runs a heartbeat. The timer starts with the
    // offer, not with the first connection.
    cancelTimer(m_heartbeatTimer);
    m_heartbeatTimer = m_link.deskClock().createTimer();
    m_heartbeatTimer->setSingleShot(false);
    QObject::connect(m_heartbeatTimer.get(), &Timer::timeout, this, [this] { heartbeat(); });
    m_heartbeatTimer->start(heartbeatMs);
}

// Takes channels made here as well as those the host receives, and hands them on by label. The
// label is read first because the channel is moved away afterwards.
void SessionPeer::takeChannel(std::shared_ptr<RtcDataChannel> channel)
{
    if (!channel)
        return;
    const QString label = channel->label();
    if (label == controlLabel) {
        // Bound to the session now.
        m_session.controlChannel().take(std::move(channel));
    } else if (label == filesLabel) {
        // A second files channel replaces the first, which is disconnected before it is closed so
        // that its closing is not taken for that of the new one.
        if (m_files && m_files != channel) {
            m_files->disconnect(this);
            m_files->close();
        }
        // A copy stays here besides the one given to the file part, so that takeClosers and the
        // destructor can close the channel.
        m_files = channel;
        m_session.files().attach(std::move(channel));
    } else {
        // A label that is not known here gets no handler, so the channel is closed at once.
        channel->close();
    }
}

void SessionPeer::stateChanged(RtcPeerConnectionState state)
{
    switch (state) {
    case RtcPeerConnectionState::Disconnected: {
        // A repeated report does not restart the grace: the deadline counts from the first
        // interruption.
        if (m_interruptTimer)
            return;
        m_interruptTimer = m_link.deskClock().singleShot(interruptGraceMs, [this] {
            cancelTimer(m_interruptTimer);
            startDetached(m_session.end(QStringLiteral("connection_lost")),
                          reportDetachedFailure(QStringLiteral("Ending a lost connection")));
        });
        m_link.setStatusLine(QStringLiteral("The connection was interrupted. Waiting for it to come back…"));
        Q_EMIT m_session.changed();
        return;
    }
    // A failed connection gets no grace: a running one is cancelled and the session ends straight
    // away with the same reason.
    case RtcPeerConnectionState::Failed:
        cancelTimer(m_interruptTimer);
        startDetached(m_session.end(QStringLiteral("connection_lost")),
                      reportDetachedFailure(QStringLiteral("Ending a failed connection")));
        return;
    case RtcPeerConnectionState::Connected:
        // The connection came back within the grace, so the pending end is called off; without
        // this the session would be ended although it works again.
        cancelTimer(m_interruptTimer);
        if (m_session.held())
            m_link.setStatusLine(m_session.holdStatus());
        else
            m_link.setStatusLine(m_session.connectedStatus());
        // Reached again after every interruption. firstConnection sends the change signal itself,
        // so it is sent here only for a return.
        if (!m_connected)
            firstConnection();
        else
            Q_EMIT m_session.changed();
        return;
    // These states need no action: the end of a session is started by the grace, by a failure or
    // elsewhere, not by the connection reporting itself closed.
    case RtcPeerConnectionState::New:
    case RtcPeerConnectionState::Connecting:
    case RtcPeerConnectionState::Closed:
        return;
    }
}

void SessionPeer::firstConnection()
{
    // Set before anything else, so that a later return to Connected does not report the session or
    // start its timers a second time.
    m_connected = true;
    m_link.sendFrame(Json{{"type", "session.connected"}, {"sessionId", m_session.id().toStdString()}});
    m_session.inactivity().start();
    if (m_link.linkOnline())
        m_link.armLinkWatchdog();
    // A host never shares this computer's sound, so no sound-capture guard is needed here.
    Q_EMIT m_session.changed();
    // The calls and the signal above may have ended the session, which empties m_peer; no timers
    // or quality loop may start then.
    if (!m_peer)
        return;
    // The timer holds the connection weakly, so it cannot keep a closed one alive, and a tick for
    // one that is no longer current does nothing.
    const std::weak_ptr<RtcPeerConnection> peer = m_peer;
    // Read once right away, because the timer fires for the first time only after a full interval.
    startDetached(refreshRoute(m_peer));
    cancelTimer(m_routeTimer);
    m_routeTimer = m_link.deskClock().createTimer();
    m_routeTimer->setSingleShot(false);
    QObject::connect(m_routeTimer.get(), &Timer::timeout, this, [this, peer] {
        if (auto current = peer.lock(); current && current == m_peer)
            startDetached(refreshRoute(current));
    });
    m_routeTimer->start(routeRefreshMs);
    m_session.media().startQualityLoop();
}

QCoro::Task<void> SessionPeer::refreshRoute(std::shared_ptr<RtcPeerConnection> peer)
{
    QPointer<SessionPeer> self(this);
    try {
        auto reading = peer->getStats();
        const RtcStatsReport report = co_await std::move(reading);
        if (!self || m_peer != peer)
            co_return;
        const std::optional<ConnectionRoute> route = selectedRoute(report.stats);
        // Without a selected route the last known one stays, and an unchanged route is neither
        // logged nor announced.
        if (!route || (m_route && m_route->toString() == route->toString()))
            co_return;
        m_route = route;
        qDebug().noquote() << QStringLiteral("Farolivent connection route: ") + route->toString();
        Q_EMIT m_session.changed();
    } catch (...) {
        // Statistics are read again at the next refresh.
    }
}

void SessionPeer::heartbeat()
{
    // Nothing is sent while the connection is interrupted. The check comes before the sequence
    // number is drawn, so a skipped beat uses none up.
    if (m_session.host() || m_interruptTimer)
        return;
    Json beat = Json::object();
    beat["v"] = 1;
    beat["type"] = "heartbeat";
    beat["seq"] = m_link.controllerInput().nextControlSeq();
    m_session.sendControl(beat);
}

// Asks each video sender to lower the frame rate rather than the picture size when bandwidth or
// processor time runs short. The connection is passed by value, so it lives through the waits even
// if the session drops it. The first failure ends the loop for the remaining senders as well.
QCoro::Task<void> SessionPeer::keepFullResolution(std::shared_ptr<RtcPeerConnection> peer)
{
    try {
        for (const auto& transceiver : peer->getTransceivers()) {
            const auto sender = transceiver->sender();
            const auto receiver = transceiver->receiver();
            std::shared_ptr<MediaStreamTrack> track = sender ? sender->track() : nullptr;
            // A sender without a track does not reveal its kind, so the receiver's track of the
            // same transceiver tells whether this is video.
            if (!track && receiver)
                track = receiver->track();
            if (!track || track->kind() != MediaKind::Video || !sender)
                continue;
            // The parameters are read and written back with one field changed, which leaves the
            // other settings as they are.
            RtcRtpSendParameters parameters = sender->getParameters();
            parameters.degradationPreference = QStringLiteral("maintain-resolution");
            auto applying = sender->setParameters(parameters);
            co_await std::move(applying);
        }
    } catch (...) {
        // The sender keeps its own preference.
    }
}

void SessionPeer::prepareSendOnly()
{
    // The unattended stream exists only on a host that started without an approved capture, so in
    // all other cases this does nothing.
    if (!m_peer || !m_unattendedStream)
        return;
    // The video transceiver gets its media input now, before the answer, with a track that
    // shows nothing: the screen replaces it once the controller has signed in, and a transceiver
    // without an input cannot take one after the negotiation.
    if (!m_unattendedPlaceholder) {
        const QString id = m_unattendedStream->id() + QStringLiteral("-waiting");
        LocalStreams::instance().createScreenCastTrack(id, id + QStringLiteral("-video"));
        if (const auto waiting = LocalStreams::instance().stream(id)) {
            // The id is kept for two reasons: a second call adds no further track, and takeClosers
            // can release the placeholder stream.
            m_unattendedPlaceholder = id;
            for (const auto& track : waiting->getTracks())
                if (track->kind() == MediaKind::Video)
                    m_peer->addTrack(track, {m_unattendedStream});
        }
    }
    // The kind is read from the receiver's track, which does not depend on whether the sender has
    // one yet.
    for (const auto& transceiver : m_peer->getTransceivers()) {
        const auto receiver = transceiver->receiver();
        const auto track = receiver ? receiver->track() : nullptr;
        if (!track)
            continue;
        if (track->kind() == MediaKind::Video) {
            transceiver->setDirection(RtcRtpTransceiverDirection::SendOnly);
            // The track is announced under the id of the unattended stream, not under that of the
            // placeholder it came from.
            if (const auto sender = transceiver->sender())
                sender->setStreams({m_unattendedStream->id()});
        } else {
            // Audio is switched off in both directions for this host's answer.
            transceiver->setDirection(RtcRtpTransceiverDirection::Inactive);
        }
    }
}

// Ends the connection in two steps. What must take effect at once happens here: timers stop,
// members are emptied and the picture is switched off. The closing itself is returned as a list
// for the caller to run later. The closers hold what they need themselves and do not use this
// object, so they still work when it is gone.
std::vector<Closer> SessionPeer::takeClosers(std::optional<QString> captureId)
{
    // Set first: from here on current() is false and a start that is still waiting gives up at its
    // next check.
    m_closed = true;
    cancelTimer(m_interruptTimer);
    cancelTimer(m_heartbeatTimer);
    cancelTimer(m_routeTimer);
    // The media state of a session beyond the connection itself (sound requests, the quality
    // loop, waiting media answers, the peer's announced features) goes with it as those parts
    // come in.

    const std::shared_ptr<RtcPeerConnection> peer = std::exchange(m_peer, nullptr);
    const std::shared_ptr<RtcDataChannel> files = std::exchange(m_files, nullptr);
    // Looked up by id because the capture belongs to LocalStreams; the closer further down stops
    // it by the same id.
    const std::shared_ptr<MediaStream> capture = captureId ? LocalStreams::instance().stream(*captureId) : nullptr;
    const std::shared_ptr<MediaStream> unattended = std::exchange(m_unattendedStream, nullptr);
    if (const auto waiting = std::exchange(m_unattendedPlaceholder, std::nullopt))
        LocalStreams::instance().releaseStream(*waiting);
    m_remoteStream.reset();
    m_remoteDescriptionSet = false;
    m_pendingCandidates.clear();
    // Disconnected now although closed later, so no signal arrives in between.
    if (peer)
        peer->disconnect(this);
    if (files)
        files->disconnect(this);
    // Nothing more of the picture leaves this desk while the end is reported.
    if (capture)
        for (const auto& track : capture->getTracks())
            track->setEnabled(false);

    std::vector<Closer> closers;
    VideoRenderer& renderer = m_link.pictureRenderer();
    // The renderer and its stream are held weakly, because this closer must not keep a picture
    // alive merely to compare it.
    if (const std::shared_ptr<MediaStream> shown = renderer.source()) {
        closers.push_back([view = QPointer<VideoRenderer>(&renderer),
                           shown = std::weak_ptr<MediaStream>(shown)]() -> QCoro::Task<void> {
            // A later session may already show its own picture.
            if (view && view->source() == shown.lock())
                view->setSource(nullptr);
            co_return;
        });
    }
    // The tracks were only disabled above; this is what ends the capture.
    if (captureId)
        closers.push_back([id = *captureId]() -> QCoro::Task<void> {
            stopCaptureStream(id);
            co_return;
        });
    // The files channel is listed before the connection that carries it.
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
    // Stops the tracks held by the unattended stream itself; the placeholder was already released
    // above.
    if (unattended)
        closers.push_back([unattended]() -> QCoro::Task<void> {
            for (const auto& track : unattended->getTracks())
                track->stop();
            co_return;
        });
    return closers;
}

} // namespace fv
