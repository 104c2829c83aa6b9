// The session's peer connection on one client, against a partner connection the test drives
// in the in-memory engine: the start on both sides, signaling, the grace while disconnected,
// the heartbeat, the route and the relay-only setting.
#include "fakes.h"

#include "media/local_streams.h"
#include "support/memory_rtc.h"
#include "media/video_renderer.h"
#include "support/async_test.h"
#include "support/session_builder.h"

#include <QtGlobal>
#include <gtest/gtest.h>
#include "support/desk_state.h"

using namespace fv;
using namespace fvtest;

namespace {

// These are the same four strings the fixture's constructor grants through allow(), so a
// capability added here has to be added there too if the session is to have it.
const Json kCapabilities = Json::array({"screen.view", "input.control", "chat", "files.send"});

// The client under test is "dev-1", so the host flag only decides which of the two device fields
// carries that id; the other field gets "other-desk". The permission epoch of 3 is what the host's
// input gate is later expected to show.
Json sessionFor(bool host, const std::string& mode = "attended")
{
    // The space and the slash in the id force the client to percent-encode it: the request for ICE
    // servers has to carry s%201%2Fa.
    return Json{{"id", "s 1/a"},
                {"state", "accepted"},
                {"mode", mode},
                {"hostDeviceId", host ? "dev-1" : "other-desk"},
                {"controllerDeviceId", host ? "other-desk" : "dev-1"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"capabilities", kCapabilities},
                {"permissionEpoch", 3}};
}

// The optional from sdpTypeFromString is dereferenced unchecked, so this is only for frames whose
// type is a known one, such as an offer or answer the client itself sent.
RtcSessionDescription descriptionOf(const Json& frame)
{
    const Json& p = frame["payload"];
    return {*sdpTypeFromString(QString::fromStdString(p["type"].get<std::string>())),
            QString::fromStdString(p["sdp"].get<std::string>())};
}

Json signalFrame(const char* kind, const Json& payload)
{
    return Json{{"type", "signal"}, {"sessionId", "s 1/a"}, {"kind", kind}, {"payload", payload}};
}

// Only an offer gets the kind "offer"; every other type travels as "answer". The type inside the
// payload is taken from the description itself.
Json descriptionFrame(const RtcSessionDescription& d)
{
    return signalFrame(d.type == RtcSdpType::Offer ? "offer" : "answer",
                       Json{{"sdp", d.sdp.toStdString()}, {"type", toString(d.type).toStdString()}});
}

// The index fills both fields, as text in sdpMid and as a number in sdpMLineIndex: 1 becomes "1"
// and 1.
Json candidateFrame(const QString& candidate, int index = 0)
{
    return signalFrame(
        "candidate",
        Json{{"candidate", candidate.toStdString()}, {"sdpMid", std::to_string(index)}, {"sdpMLineIndex", index}});
}

// One client in a session, and the partner's connection in the same in-memory engine.
struct PeerFixture {
    // Declared before the client fixture because members are initialised in declaration order and
    // f takes this engine. Both ends must share one engine, otherwise an offer from one would mean
    // nothing to the other.
    std::shared_ptr<MemoryRtcEngine> engine = std::make_shared<MemoryRtcEngine>();
    ClientFixture f{true, nullptr, std::nullopt, engine};
    // Read when the request arrives, not when the fixture is built, so a test can replace it at
    // any point before accept().
    Json iceAnswer = Json{{"iceServers", Json::array()}};
    std::shared_ptr<RtcPeerConnection> partner;
    // Filled from two sides: partnerOffer() adds the channels the partner creates itself, and the
    // dataChannel signal adds those that the client opened.
    std::vector<std::shared_ptr<RtcDataChannel>> partnerChannels;
    QString captureId;
    Json session;
    int changes = 0;

    // Leaves the client online and inside a session but with no peer connection yet; accept()
    // starts that. Settings, the ICE answer and the capture can therefore still be changed after
    // construction.
    explicit PeerFixture(bool host, const std::string& mode = "attended")
    {
        // The manual clock runs far ahead here; the link's own limits stay out of the way.
        fvtest::timingsOf(f.c()).watchdogAfter = fvtest::timingsOf(f.c()).liveWatchdogAfter = 3'600'000;
        f.service.override = [this](const Recorded& r) -> std::optional<HttpAnswer> {
            if (r.path.startsWith(QLatin1String("/v1/ice-servers")))
                return jsonAnswer(200, iceAnswer);
            return std::nullopt;
        };
        f.goOnline();
        session = sessionFor(host, mode);
        fvtest::enterSession(f.c(), session);
        fvtest::SessionBuilder::allow(*f.c().session(),
                                      QStringList{QStringLiteral("screen.view"), QStringLiteral("input.control"),
                                                  QStringLiteral("chat"), QStringLiteral("files.send")});
        // A host needs something to send before it starts. LocalStreams is one instance shared by
        // the whole process, so the static counter gives each host fixture its own id, for example
        // peer-test-capture-1 and then peer-test-capture-2.
        if (host) {
            static int captures = 0;
            captureId = QStringLiteral("peer-test-capture-%1").arg(++captures);
            LocalStreams::instance().createScreenCastTrack(captureId, captureId + QStringLiteral("-video"));
            fvtest::SessionBuilder::captureStream(*f.c().session(), captureId);
        }
        // The partner's connection is the first in the engine, so connections.size() is 1 until
        // the client makes its own and 2 afterwards. Several tests count on that.
        partner = engine->createPeerConnection({});
        QObject::connect(partner.get(), &RtcPeerConnection::dataChannel, partner.get(),
                         [this](const std::shared_ptr<RtcDataChannel>& c) { partnerChannels.push_back(c); });
        QObject::connect(&f.c(), &Desk::changed, &f.c(), [this] { ++changes; });
    }

    Desk& c() { return f.c(); }
    // The cast holds because the client's connections come from the in-memory engine. A session
    // must exist; the result is null while its peer has no connection.
    MemoryPeerConnection* own() { return static_cast<MemoryPeerConnection*>(c().session()->peer().connection().get()); }
    void push(const Json& frame)
    {
        f.service.socket()->push(frame);
        f.settle();
    }
    // Lets the client start its connection (or fail to).
    void accept()
    {
        push(Json{{"type", "session.accepted"}, {"session", session}});
        // A host is ready once its connection exists, since it sends nothing before the partner's
        // offer. A controller still has to create and send its offer, so the connection alone
        // would be too early. A session that vanished also ends the wait, which lets the tests of
        // failed starts use this method.
        waitUntil([this] {
            return !c().session()
                || (c().session()->peer().connection()
                    && (c().host() || !sent(QStringLiteral("signal"), "offer").isEmpty()));
        });
        f.settle();
    }
    bool ended()
    {
        // The session can be gone while the desk is still ending it, so both have to be over
        // before a test reads the reason or the notices.
        return waitUntil([this] { return !c().session() && !c().ending(); });
    }
    // Returns matching frames in the order they were sent; a null kind matches all kinds. The
    // empty default in value() lets frames without a type or kind be passed over instead of
    // throwing.
    QList<Json> sent(const QString& type, const char* kind = nullptr) const
    {
        QList<Json> out;
        for (const Json& frame : f.service.socket()->sent)
            if (frame.value("type", std::string()) == type.toStdString()
                && (!kind || frame.value("kind", std::string()) == kind))
                out << frame;
        return out;
    }
    // The partner as controller: receive-only media and the two channels, then its offer.
    RtcSessionDescription partnerOffer()
    {
        // Video comes before audio, and the host's answer keeps that order in its transceivers.
        // Each call adds media and channels again, so calling it a second time yields the second
        // offer that a host must refuse.
        partner->addTransceiver(MediaKind::Video, {RtcRtpTransceiverDirection::RecvOnly, {}});
        partner->addTransceiver(MediaKind::Audio, {RtcRtpTransceiverDirection::RecvOnly, {}});
        for (const char* label : {"farolivent.control.v1", "farolivent.files.v1"})
            partnerChannels.push_back(partner->createDataChannel(QString::fromLatin1(label), {}));
        // The lambda is a temporary whose captures the coroutine uses through it. It lives until
        // the whole return statement is done, and await() has by then run the coroutine to its
        // end.
        return await([this]() -> QCoro::Task<RtcSessionDescription> {
            auto offer = co_await partner->createOffer();
            co_await partner->setLocalDescription(offer);
            co_return offer;
        }());
    }
    // The partner as host: answers the client's offer, sending a video track.
    RtcSessionDescription partnerAnswer(const RtcSessionDescription& offer)
    {
        // The stream id "partner-screen" is what the client must later report for its remote
        // stream and for the renderer's source. The track is added before the answer is created so
        // that the answer announces it.
        auto track = engine->createLocalVideoTrack(QStringLiteral("partner-video"));
        auto stream = engine->createMediaStream(QStringLiteral("partner-screen"));
        stream->addTrack(track);
        return await([&]() -> QCoro::Task<RtcSessionDescription> {
            partner->addTrack(track, {stream});
            co_await partner->setRemoteDescription(offer);
            auto answer = co_await partner->createAnswer();
            co_await partner->setLocalDescription(answer);
            co_return answer;
        }());
    }
    // A controller client whose offer the partner answered and who applied that answer.
    void connectController()
    {
        // Client offer, partner answer, then the answer pushed back as a signal. The ASSERT macros
        // need a function returning void, and a failure leaves only this helper, not the test that
        // called it.
        accept();
        const auto offers = sent(QStringLiteral("signal"), "offer");
        ASSERT_EQ(offers.size(), 1);
        push(descriptionFrame(partnerAnswer(descriptionOf(offers.front()))));
        ASSERT_TRUE(waitUntil([&] { return c().session()->controlOpen() && c().session()->peer().connected(); }));
    }
    // A host client that answered the partner's offer.
    void connectHost()
    {
        // The roles are reversed here: the partner offers, the client answers while the frame is
        // pushed, and the partner must then apply that answer before the connection and the two
        // channels can come up.
        accept();
        push(descriptionFrame(partnerOffer()));
        const auto answers = sent(QStringLiteral("signal"), "answer");
        ASSERT_EQ(answers.size(), 1);
        await(partner->setRemoteDescription(descriptionOf(answers.front())));
        ASSERT_TRUE(waitUntil([&] {
            return c().session()->controlChannel().channel() && c().session()->peer().filesChannel()
                && c().session()->peer().connected();
        }));
    }
    QList<Json> partnerReceived;
    // Only messages arriving after this call are recorded, and only on channels already in
    // partnerChannels, so it belongs after the channels exist. Each message must be JSON text. A
    // second call would record each message twice.
    void recordControl()
    {
        for (const auto& channel : partnerChannels)
            if (channel->label() == QLatin1String("farolivent.control.v1"))
                QObject::connect(
                    channel.get(), &RtcDataChannel::message, channel.get(),
                    [this](const RtcDataChannelMessage& m) { partnerReceived << Json::parse(m.text().toStdString()); });
    }
};

} // namespace

// Follows a controller from the request for servers to the connected state: it fetches them,
// creates receive-only media and both channels, sends one offer, and connects once the partner's
// answer is applied.
TEST(SessionPeer, ControllerOffersReceivesAndConnectsOnce)
{
    PeerFixture p(false);
    p.iceAnswer = Json{{"iceServers", Json::array({Json{{"urls", "stun:stun.example:3478"}}})}};
    p.accept();
    EXPECT_TRUE(p.f.service.http->paths().contains(QStringLiteral("GET /v1/ice-servers?sessionId=s%201%2Fa")));
    ASSERT_TRUE(p.own());
    EXPECT_EQ(p.own()->configuration().iceServers.size(), 1u);
    EXPECT_FALSE(p.own()->configuration().relayOnly);
    const auto transceivers = p.own()->getTransceivers();
    ASSERT_EQ(transceivers.size(), 2u);
    EXPECT_EQ(transceivers[0]->kind(), MediaKind::Video);
    EXPECT_EQ(transceivers[1]->kind(), MediaKind::Audio);
    for (const auto& t : transceivers)
        EXPECT_EQ(t->direction(), RtcRtpTransceiverDirection::RecvOnly);
    ASSERT_TRUE(p.c().session()->controlChannel().channel() && p.c().session()->peer().filesChannel());
    // With neither a retransmit limit nor a lifetime set, an ordered channel is fully reliable,
    // which control messages and file data both depend on.
    for (const auto& channel : {p.c().session()->controlChannel().channel(), p.c().session()->peer().filesChannel()}) {
        EXPECT_TRUE(channel->ordered());
        EXPECT_EQ(channel->protocol(), QStringLiteral("sctp"));
        EXPECT_FALSE(channel->options().negotiated);
        EXPECT_FALSE(channel->options().maxRetransmits || channel->options().maxPacketLifeTime);
    }
    EXPECT_EQ(p.c().session()->controlChannel().channel()->label(), QStringLiteral("farolivent.control.v1"));
    EXPECT_EQ(p.c().session()->peer().filesChannel()->label(), QStringLiteral("farolivent.files.v1"));
    const auto offers = p.sent(QStringLiteral("signal"), "offer");
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers.front()["sessionId"], "s 1/a");
    EXPECT_EQ(offers.front()["payload"]["type"], "offer");
    // Local candidates go out as they come; the end of gathering does not.
    const auto candidates = p.sent(QStringLiteral("signal"), "candidate");
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates.front()["payload"],
              (Json{{"candidate", "candidate:1 1 udp 2130706431 127.0.0.1 9 typ host"},
                    {"sdpMid", "0"},
                    {"sdpMLineIndex", 0}}));

    // A second start while the connection exists does nothing; an offer to a controller is ignored.
    await(p.c().session()->peer().start());
    // The two are the partner's connection and the client's; a start that did not notice the
    // existing one would make it three.
    EXPECT_EQ(p.engine->connections.size(), 2u);
    p.push(descriptionFrame({RtcSdpType::Offer, QStringLiteral("v=0\r\n")}));
    EXPECT_FALSE(p.c().session()->peer().remoteDescriptionSet());

    p.push(descriptionFrame(p.partnerAnswer(descriptionOf(offers.front()))));
    ASSERT_TRUE(waitUntil([&] { return p.c().session()->controlOpen() && p.c().session()->peer().connected(); }));
    EXPECT_TRUE(p.c().session()->peer().remoteDescriptionSet());
    ASSERT_TRUE(p.c().session()->peer().remoteStream());
    EXPECT_EQ(p.c().session()->peer().remoteStream()->id(), QStringLiteral("partner-screen"));
    EXPECT_EQ(p.c().renderer().sourceId(), QStringLiteral("partner-screen"));
    EXPECT_EQ(p.c().statusText(), QStringLiteral("Connected"));
    // Comparing the whole list checks the content of the frame and also that it was sent exactly
    // once.
    EXPECT_EQ(p.sent(QStringLiteral("session.connected")),
              QList<Json>{(Json{{"type", "session.connected"}, {"sessionId", "s 1/a"}})});
    ASSERT_TRUE(p.c().session()->peer().route());
    EXPECT_EQ(p.c().session()->peer().route()->toString(), QStringLiteral("local=host remote=host"));
}

// A host must hold back candidates that overtake the offer, because a connection cannot take them
// before it has a remote description. The test queues two, sends the offer and follows their order
// up to the answer.
TEST(SessionPeer, HostAnswersWithItsCaptureAfterQueuedCandidates)
{
    PeerFixture p(true);
    p.accept();
    ASSERT_TRUE(p.own());
    EXPECT_TRUE(p.sent(QStringLiteral("signal")).isEmpty());
    EXPECT_EQ(p.c().renderer().sourceId(), p.captureId);
    const auto senders = p.own()->getSenders();
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders.front()->track()->id(), p.captureId + QStringLiteral("-video"));
    EXPECT_EQ(senders.front()->streamIds(), QStringList{p.captureId});
    EXPECT_EQ(p.c().hostInput().gate.epoch, 3);
    EXPECT_TRUE(p.c().hostInput().gate.allowed);

    // Candidates before the offer, and an answer sent to a host, change nothing yet.
    p.push(candidateFrame(QStringLiteral("candidate:7 1 udp 1 127.0.0.1 7000 typ host")));
    // Index 1 sets this candidate apart from the first, so the later check on added[1] proves that
    // both the order and the media line survived the queue.
    p.push(candidateFrame(QStringLiteral("candidate:8 1 udp 1 127.0.0.1 8000 typ host"), 1));
    p.push(descriptionFrame({RtcSdpType::Answer, QStringLiteral("v=0\r\n")}));
    EXPECT_FALSE(p.c().session()->peer().remoteDescriptionSet());
    EXPECT_EQ(p.c().session()->peer().pendingCandidates(), 2u);

    // Stays at -1 until the first frame after which an answer is among those sent, then keeps the
    // number of candidates added by that moment. A value of 2 shows the queue was emptied before
    // the answer went out; a later flush would leave 0 or 1.
    int addedBeforeAnswer = -1;
    QObject::connect(&p.c(), &Desk::frameSent, &p.c(), [&](const QString&) {
        if (addedBeforeAnswer < 0 && !p.sent(QStringLiteral("signal"), "answer").isEmpty())
            addedBeforeAnswer = int(p.own()->addedCandidates().size());
    });
    p.push(descriptionFrame(p.partnerOffer()));
    EXPECT_EQ(addedBeforeAnswer, 2);
    const auto added = p.own()->addedCandidates();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].candidate, QStringLiteral("candidate:7 1 udp 1 127.0.0.1 7000 typ host"));
    EXPECT_EQ(added[1].sdpMLineIndex, 1);
    EXPECT_TRUE(p.c().session()->peer().pendingCandidates() == 0);
    ASSERT_EQ(p.sent(QStringLiteral("signal"), "answer").size(), 1);
    EXPECT_EQ(senders.front()->getParameters().degradationPreference, QStringLiteral("maintain-resolution"));

    // A candidate after the offer is added at once.
    p.push(candidateFrame(QStringLiteral("candidate:9 1 udp 1 127.0.0.1 9000 typ host")));
    EXPECT_EQ(p.own()->addedCandidates().size(), 3u);

    await(p.partner->setRemoteDescription(descriptionOf(p.sent(QStringLiteral("signal"), "answer").front())));
    ASSERT_TRUE(waitUntil([&] {
        return p.c().session()->controlChannel().channel() && p.c().session()->peer().filesChannel()
            && p.c().session()->peer().connected();
    }));
    EXPECT_EQ(p.c().session()->controlChannel().channel()->label(), QStringLiteral("farolivent.control.v1"));
    // The host sends no heartbeats.
    p.f.advance(3000);
    p.recordControl();
    // A controller sends a heartbeat each second, so one sending here would leave about three
    // messages in these 3 seconds.
    p.f.advance(3000);
    EXPECT_TRUE(p.partnerReceived.isEmpty());

    // A second offer is tampering: the session ends and nothing is applied.
    const auto peer = p.c().session()->peer().connection();
    const auto control = p.c().session()->controlChannel().channel();
    const auto files = p.c().session()->peer().filesChannel();
    p.push(descriptionFrame(p.partnerOffer()));
    ASSERT_TRUE(p.ended());
    EXPECT_EQ(p.c().hostNoticeText(),
              QStringLiteral("The service changed this session's details; it was ended for safety"));
    ASSERT_TRUE(waitUntil([&] { return peer->connectionState() == RtcPeerConnectionState::Closed; }));
    EXPECT_EQ(control->readyState(), RtcDataChannelState::Closed);
    EXPECT_EQ(files->readyState(), RtcDataChannelState::Closed);
    EXPECT_FALSE(p.c().renderer().source());
    EXPECT_FALSE(LocalStreams::instance().stream(p.captureId));
}

// Each case breaks one thing the start needs and checks the reason given and how far the start
// got. The relay and server list checks fail before a connection is made, while a missing capture
// is only noticed after it.
TEST(SessionPeer, StartFailuresEndTheSession)
{
    struct Case {
        const char* name;
        Json iceAnswer;
        bool relayOnly;
        bool capture;
        QString reason;
        // Tells whether the client got as far as making its own connection: the engine then holds
        // 2, otherwise just the partner's 1.
        bool connectionMade;
    };
    // An answer without iceServers is no failure in itself. The second and fourth cases share that
    // answer, but only the relay-only one ends with relay_required; the other goes on until the
    // capture is missed.
    const Case cases[] = {
        {"relay-only with only STUN", Json{{"iceServers", Json::array({Json{{"urls", Json::array({"stun:a:3478"})}}})}},
         true, true, QStringLiteral("relay_required"), false},
        {"relay-only without servers", Json::object(), true, true, QStringLiteral("relay_required"), false},
        {"servers that are no list", Json{{"iceServers", "turn:a"}}, false, true, QStringLiteral("connection_lost"),
         false},
        {"no capture", Json::object(), false, false, QStringLiteral("connection_lost"), true},
    };
    for (const auto& c : cases) {
        PeerFixture p(true);
        p.iceAnswer = c.iceAnswer;
        fvtest::relayOnly(p.c(), c.relayOnly);
        // The constructor gave this host a capture, so the case without one has to take it away
        // again before accept().
        if (!c.capture)
            fvtest::SessionBuilder::captureStream(*p.c().session(), std::nullopt);
        p.accept();
        EXPECT_TRUE(p.ended()) << c.name;
        EXPECT_EQ(p.c().lastEndReason(), c.reason) << c.name;
        EXPECT_EQ(p.engine->connections.size(), c.connectionMade ? 2u : 1u) << c.name;
        EXPECT_FALSE(p.c().session()) << c.name;
    }
    // Relay-only with a TURN server written in capitals as one string goes ahead.
    PeerFixture p(false);
    // URL schemes ignore case, and urls may be one string or a list, so both forms must count as a
    // TURN server when relays are required.
    p.iceAnswer = Json{
        {"iceServers",
         Json::array({Json{{"urls", "TURN:relay.example:3478"}, {"username", "u"}, {"credential", "c"}}})}};
    fvtest::relayOnly(p.c(), true);
    p.accept();
    ASSERT_TRUE(p.own());
    EXPECT_TRUE(p.own()->configuration().relayOnly);
    EXPECT_TRUE(p.c().session());
}

// Relay-only whose gathering ends without a relayed candidate (the relay refused the
// credentials or never answered) ends at once with the relay error; a relayed candidate, or
// a desk that does not insist on relays, goes on.
TEST(SessionPeer, RelayOnlyGatheringWithoutARelayedCandidateEndsTheSession)
{
    const QString host = QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.1 50000 typ host");
    const QString relayed = QStringLiteral(
        "candidate:2 1 UDP 505414655 127.0.0.1 50002 typ relay raddr 127.0.0.1 rport 50001");
    struct Case {
        const char* name;
        bool relayOnly;
        QStringList gathered;
        bool ends;
    };
    const Case cases[] = {
        {"relay-only, nothing gathered", true, {}, true},
        {"relay-only, a host candidate only", true, {host}, true},
        {"relay-only, a relayed candidate", true, {host, relayed}, false},
        {"not relay-only, nothing gathered", false, {}, false},
    };
    for (const auto& c : cases) {
        PeerFixture p(false);
        // Sets what the engine reports as gathered candidates, and so has to come before accept(),
        // where the client's connection starts gathering.
        p.engine->gathering = c.gathered;
        p.iceAnswer = Json{
            {"iceServers",
             Json::array({Json{{"urls", "turn:relay.example:3478"}, {"username", "u"}, {"credential", "c"}}})}};
        fvtest::relayOnly(p.c(), c.relayOnly);
        p.accept();
        p.f.settle();
        // A TURN server is offered in all four cases, so the check on the server list passes and
        // only the result of gathering can end the session.
        if (c.ends) {
            EXPECT_TRUE(p.ended()) << c.name;
            EXPECT_EQ(p.c().statusText(),
                      QStringLiteral("Relay-only is selected on this device, but this service offers no TURN relay."))
                << c.name;
        } else {
            ASSERT_TRUE(p.c().session()) << c.name;
            EXPECT_TRUE(p.own()) << c.name;
        }
    }
}

// The grace is 10 seconds, measured from the first report of disconnected. Reconnecting within it
// cancels it, while a failed connection ends the session without any grace.
TEST(SessionPeer, GraceWhileDisconnected)
{
    PeerFixture p(false);
    p.connectController();
    MemoryPeerConnection* own = p.own();
    own->setConnectionState(RtcPeerConnectionState::Disconnected);
    EXPECT_EQ(p.c().statusText(), QStringLiteral("The connection was interrupted. Waiting for it to come back…"));
    p.f.advance(9'000);
    own->setConnectionState(RtcPeerConnectionState::Connected);
    // 9,000 plus 5,000 ms is well past the 10,000 ms limit, so the session survives only if the
    // return to connected stopped the timer.
    p.f.advance(5'000);
    EXPECT_TRUE(p.c().session());
    EXPECT_EQ(p.c().statusText(), QStringLiteral("Connected"));
    EXPECT_EQ(p.sent(QStringLiteral("session.connected")).size(), 1);

    // A second report of disconnected does not restart the grace.
    own->setConnectionState(RtcPeerConnectionState::Disconnected);
    p.f.advance(6'000);
    own->setConnectionState(RtcPeerConnectionState::Connecting);
    own->setConnectionState(RtcPeerConnectionState::Disconnected);
    // 6,000 plus 3,999 makes 9,999 ms since the first report, one short of the limit; the next
    // millisecond ends the session. Had the second report restarted the grace, it would still have
    // 6,000 ms to run.
    p.f.advance(3'999);
    EXPECT_TRUE(p.c().session());
    p.f.advance(1);
    ASSERT_TRUE(p.ended());
    EXPECT_EQ(p.c().statusText(), QStringLiteral("The connection was lost"));

    PeerFixture q(true);
    q.connectHost();
    q.own()->setConnectionState(RtcPeerConnectionState::Failed);
    ASSERT_TRUE(q.ended());
    EXPECT_EQ(q.c().lastEndReason(), QStringLiteral("connection_lost"));
}

// Two beats go out in the first two seconds, none during the 3 seconds of interruption, and one
// after the return. The sequence runs 1, 2, 3; if it counted the missed beats, the last would be
// 6.
TEST(SessionPeer, HeartbeatsRiseAndPauseWhileInterrupted)
{
    PeerFixture p(false);
    p.connectController();
    p.recordControl();
    p.f.advance(1'000);
    p.f.advance(1'000);
    p.own()->setConnectionState(RtcPeerConnectionState::Disconnected);
    p.f.advance(3'000);
    p.own()->setConnectionState(RtcPeerConnectionState::Connected);
    p.f.advance(1'000);
    ASSERT_EQ(p.partnerReceived.size(), 3);
    EXPECT_EQ(p.partnerReceived[0], (Json{{"v", 1}, {"type", "heartbeat"}, {"seq", 1}}));
    EXPECT_EQ(p.partnerReceived[1]["seq"], 2);
    EXPECT_EQ(p.partnerReceived[2]["seq"], 3);
    EXPECT_EQ(p.c().controllerInput().controlSeq(), 3);

    // The counter outlives the session; no heartbeat after the end.
    fvtest::await(p.c().end(QStringLiteral("controller_stopped")));
    p.f.advance(5'000);
    EXPECT_EQ(p.c().controllerInput().controlSeq(), 3);
}

TEST(SessionPeer, RouteChangesAreWrittenOnce)
{
    // A message handler is a plain function pointer, so the lambda cannot capture and needs a
    // static list. Clearing it keeps lines from an earlier run in the same process out.
    static QStringList lines;
    lines.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.startsWith(QLatin1String("Farolivent connection route: ")))
            lines << text;
    });
    PeerFixture p(false);
    p.connectController();
    EXPECT_EQ(lines, QStringList{QStringLiteral("Farolivent connection route: local=host remote=host")});
    p.f.advance(2'000); // the quality loop's first reading shows the picture text
    const int changes = p.changes;
    // The statistics are unchanged during these 3 seconds, so neither another route line nor
    // another changed signal may follow.
    p.f.advance(3'000);
    EXPECT_EQ(lines.size(), 1);
    EXPECT_EQ(p.changes, changes);
    RtcStatsReport relayed;
    // The entries refer to each other by id: transport T selects pair P, which names L as the
    // local and R as the remote candidate. The relay type of L is what makes the route a relayed
    // one.
    relayed.stats = {{{"id", "T"}, {"type", "transport"}, {"selectedCandidatePairId", "P"}},
                     {{"id", "P"}, {"type", "candidate-pair"}, {"localCandidateId", "L"}, {"remoteCandidateId", "R"}},
                     {{"id", "L"}, {"type", "local-candidate"}, {"candidateType", "relay"}, {"relayProtocol", "udp"}},
                     {{"id", "R"}, {"type", "remote-candidate"}, {"candidateType", "srflx"}}};
    p.own()->setStats(relayed);
    p.f.advance(5'000);
    // Restored before the checks that follow, because an ASSERT can leave the test early and the
    // handler would otherwise swallow the messages of later tests.
    qInstallMessageHandler(previous);
    EXPECT_EQ(lines.size(), 2);
    EXPECT_GT(p.changes, changes);
    ASSERT_TRUE(p.c().session()->peer().route());
    EXPECT_EQ(p.c().session()->peer().route()->label(), QStringLiteral("Relayed (TURN)"));
}

TEST(SessionPeer, BadSignalsAndLateCandidates)
{
    // Before the first connection a candidate that cannot be added ends the session.
    {
        PeerFixture p(true);
        p.accept();
        // The candidate is only queued at this point; it fails when the offer is applied and the
        // queue is worked through, so the offer is needed to end the session.
        p.push(candidateFrame(QStringLiteral("garbage")));
        p.push(descriptionFrame(p.partnerOffer()));
        EXPECT_TRUE(p.ended());
        EXPECT_EQ(p.c().lastEndReason(), QStringLiteral("connection_lost"));
    }
    // Afterwards it is ignored.
    {
        PeerFixture p(true);
        p.connectHost();
        p.push(candidateFrame(QStringLiteral("garbage")));
        EXPECT_TRUE(p.c().session());
    }
    // Payloads of the wrong shape fail like any other unusable message.
    const Json bad[] = {
        signalFrame("candidate", Json::array()),
        signalFrame("candidate", Json{{"candidate", 5}}),
        signalFrame("candidate", Json{{"candidate", "candidate:1"}, {"sdpMLineIndex", "0"}}),
        signalFrame("offer", Json{{"sdp", "v=0"}, {"type", "bogus"}}),
    };
    // Every frame gets a fresh host, since each one is expected to end the session it reaches.
    for (const Json& frame : bad) {
        PeerFixture p(true);
        p.accept();
        p.push(frame);
        EXPECT_TRUE(p.ended()) << frame.dump();
        EXPECT_FALSE(p.c().noticeText().isEmpty()) << frame.dump();
    }
}

TEST(SessionPeer, UnknownChannelsAreClosed)
{
    PeerFixture p(true);
    p.connectHost();
    const auto control = p.c().session()->controlChannel().channel();
    // takeChannel() is handed one end of a joined pair directly, as if the partner had opened a
    // channel with a label the session does not know. The control channel in use must stay the
    // same object.
    auto [mine, theirs] = MemoryDataChannel::pair(QStringLiteral("something.else"));
    p.c().session()->peer().takeChannel(mine);
    EXPECT_EQ(mine->readyState(), RtcDataChannelState::Closed);
    EXPECT_EQ(p.c().session()->controlChannel().channel(), control);
}

// The setting cannot be changed during a session: the call alters neither the choice nor the
// stored preference. After a session that ended for want of a relay, turning it on is stored and
// also clears the notice.
TEST(SessionPeer, RelayOnlySetting)
{
    PeerFixture p(false);
    p.accept();
    p.c().setRelayOnly(true);
    EXPECT_FALSE(p.c().relayOnlyChosen());
    EXPECT_FALSE(p.f.prefs.getBool(QStringLiteral("relayOnly")));

    fvtest::await(p.c().end(QStringLiteral("controller_stopped")));
    fvtest::endedWith(p.c(), QStringLiteral("relay_required"), QStringLiteral("Relay needed"));
    const int changes = p.changes;
    p.c().setRelayOnly(true);
    EXPECT_TRUE(p.c().relayOnlyChosen());
    EXPECT_EQ(p.f.prefs.getBool(QStringLiteral("relayOnly")), true);
    EXPECT_EQ(p.c().hostNoticeText(), QString());
    EXPECT_GT(p.changes, changes);
}

TEST(SessionPeer, UnattendedHostPreparesASendOnlyVideo)
{
    // Before the controller signed in, the host sends nothing but an empty send-only video.
    PeerFixture p(true, "unattended");
    p.accept();
    ASSERT_TRUE(p.own());
    EXPECT_TRUE(p.own()->getSenders().empty());
    ASSERT_TRUE(p.c().session()->peer().unattendedStream());
    EXPECT_EQ(p.c().session()->peer().unattendedStream()->id(), QStringLiteral("farolivent-unattended"));
    EXPECT_FALSE(p.c().hostInput().gate.allowed);
    p.push(descriptionFrame(p.partnerOffer()));
    ASSERT_EQ(p.sent(QStringLiteral("signal"), "answer").size(), 1);
    // The transceivers follow the partner's offer, video first. The host answers video as
    // send-only on the placeholder stream although it has no track yet, and leaves audio inactive
    // because it has none to send.
    const auto transceivers = p.own()->getTransceivers();
    ASSERT_EQ(transceivers.size(), 2u);
    EXPECT_EQ(transceivers[0]->direction(), RtcRtpTransceiverDirection::SendOnly);
    EXPECT_EQ(transceivers[0]->sender()->streamIds(), QStringList{QStringLiteral("farolivent-unattended")});
    EXPECT_EQ(transceivers[1]->direction(), RtcRtpTransceiverDirection::Inactive);
}
