// The media part of a session on one desk, against a partner connection the test drives in
// the in-memory engine: the features both announce, the host's answer to a request for sound,
// the quality loop on both sides over synthetic statistics, the quality mode, and answering a
// new offer inside the running session.
#include "fakes.h"

#include "media/audio_capture_guard.h"
#include "media/local_streams.h"
#include "media/rtc_stats.h"
#include "platform/async.h"
#include "session/session_media.h"
#include "support/async_test.h"
#include "support/memory_rtc.h"
#include "support/session_builder.h"
#include "support/desk_state.h"

#include <gtest/gtest.h>

#include <set>

using namespace fv;
using namespace fvtest;

namespace {

// The host flag decides on which side "dev-1", the desk under test, stands. The epoch starts at 1;
// the permission test later passes 2 with its narrower set.
Json sessionFor(bool host)
{
    return Json{{"id", "s-media"},
                {"state", "accepted"},
                {"mode", "attended"},
                {"hostDeviceId", host ? "dev-1" : "other-desk"},
                {"controllerDeviceId", host ? "other-desk" : "dev-1"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"capabilities", Json::array({"screen.view", "audio.listen"})},
                {"permissionEpoch", 1}};
}

// Takes the description out of a signal frame the desk sent. The type has to be one
// sdpTypeFromString knows, since its result is dereferenced without a check.
RtcSessionDescription descriptionOf(const Json& frame)
{
    const Json& p = frame["payload"];
    return {*sdpTypeFromString(QString::fromStdString(p["type"].get<std::string>())),
            QString::fromStdString(p["sdp"].get<std::string>())};
}

// The reverse of descriptionOf, for frames pushed to the desk as if the partner had sent them. Any
// type but an offer is labelled "answer".
Json descriptionFrame(const RtcSessionDescription& d)
{
    return Json{{"type", "signal"},
                {"sessionId", "s-media"},
                {"kind", d.type == RtcSdpType::Offer ? "offer" : "answer"},
                {"payload", Json{{"sdp", d.sdp.toStdString()}, {"type", toString(d.type).toStdString()}}}};
}

// The ICE and DTLS lines a real description carries; the in-memory engine writes none.
const QString kTransport = QStringLiteral(
    "a=group:BUNDLE 0 1 2\r\na=ice-ufrag:Uf1\r\na=ice-pwd:pw1pw1pw1pw1pw1pw1pw1pw1\r\n"
    "a=fingerprint:sha-256 0A:0B\r\n");

// Inserts the lines before the first media section, so they belong to the session part and hold
// for all sections. The description must therefore have at least one "m=" line. The renegotiation
// tests swap the "Uf1" given here to imitate a changed connection.
QString withTransport(QString sdp)
{
    return sdp.insert(sdp.indexOf(QStringLiteral("m=")), kTransport);
}

// One desk in a session and its partner's connection in the same in-memory engine.
struct MediaFixture {
    // Shared by the desk and its partner, which is how the two connections can reach each other.
    // It has to be declared before f, whose initialiser passes it on.
    std::shared_ptr<MemoryRtcEngine> engine = std::make_shared<MemoryRtcEngine>();
    ClientFixture f{true, nullptr, std::nullopt, engine};
    std::shared_ptr<RtcPeerConnection> partner;
    // The partner's end of the control channel, set by listen(). When the desk is the host the
    // partner creates the channel; otherwise it arrives through the dataChannel signal.
    std::shared_ptr<RtcDataChannel> partnerControl;
    // Control messages from the desk in order of arrival. The list is never cleared, so tests look
    // at the last entry of a type or compare counts.
    QList<Json> received;
    Json session;
    bool host;

    // Brings the desk online, enters the session, has the service accept it and then negotiates in
    // the role given. When it returns without a failure, the control channel is open and a test
    // can send at once.
    explicit MediaFixture(bool isHost) : host(isHost)
    {
        // Raised far beyond the time these tests advance, so that no watchdog steps in while a
        // test moves the clock for the quality loop or an answer's timeout.
        timingsOf(f.c()).watchdogAfter = timingsOf(f.c()).liveWatchdogAfter = 3'600'000;
        // Only the ICE server request is answered here, with an empty list, as both ends live in
        // the same process. No value leaves other requests to the fake service. It is set before
        // goOnline() so that it covers requests made from then on.
        f.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
            if (r.path.startsWith(QLatin1String("/v1/ice-servers")))
                return jsonAnswer(200, Json{{"iceServers", Json::array()}});
            return std::nullopt;
        };
        f.goOnline();
        session = sessionFor(host);
        enterSession(f.c(), session);
        SessionBuilder::allow(*f.c().session(),
                              QStringList{QStringLiteral("screen.view"), QStringLiteral("audio.listen")});
        if (host) {
            // LocalStreams is one instance for the whole process, so each host fixture needs an id
            // of its own: "media-test-capture-1", then "media-test-capture-2" and so on.
            static int captures = 0;
            const QString id = QStringLiteral("media-test-capture-%1").arg(++captures);
            LocalStreams::instance().createScreenCastTrack(id, id + QStringLiteral("-video"));
            SessionBuilder::captureStream(*f.c().session(), id);
        }
        partner = engine->createPeerConnection({});
        // Connected before any description is exchanged, since a controller desk opens the control
        // channel during the negotiation and the signal would otherwise be missed. Channels with
        // other labels are left alone.
        QObject::connect(partner.get(), &RtcPeerConnection::dataChannel, partner.get(),
                         [this](const std::shared_ptr<RtcDataChannel>& c) {
                             if (c->label() == SessionPeer::controlLabel)
                                 listen(c);
                         });
        // The acceptance makes the desk build its peer connection, and the negotiation below can
        // start only when that exists.
        f.service.socket()->push(Json{{"type", "session.accepted"}, {"session", session}});
        f.settle();
        // GoogleTest's fatal ASSERT macros cannot be used in a constructor, so this is an EXPECT;
        // the two connect helpers return void and can assert.
        EXPECT_TRUE(waitUntil([this] { return f.c().session() && f.c().session()->peer().connection(); }));
        // The controller makes the offer. For a host desk the partner therefore offers, and for a
        // controller desk the partner waits for the desk's offer and answers it.
        host ? connectHost() : connectController();
    }
    void listen(const std::shared_ptr<RtcDataChannel>& channel)
    {
        partnerControl = channel;
        // The channel is also the context object, so the connection goes away with it.
        QObject::connect(channel.get(), &RtcDataChannel::message, channel.get(),
                         [this](const RtcDataChannelMessage& m) { received << Json::parse(m.text().toStdString()); });
    }
    // Reads what the desk has sent to the service, picking signal frames of one kind, "offer" or
    // "answer", in the order they were sent.
    QList<Json> sentFrames(const char* kind) const
    {
        QList<Json> out;
        for (const Json& frame : f.service.socket()->sent)
            if (frame.value("type", std::string()) == "signal" && frame.value("kind", std::string()) == kind)
                out << frame;
        return out;
    }
    void connectHost()
    {
        // Video, audio and the data channel give the offer its three sections, matching the
        // "BUNDLE 0 1 2" in kTransport. The partner only receives, as a controller does.
        partner->addTransceiver(MediaKind::Video, {RtcRtpTransceiverDirection::RecvOnly, {}});
        partner->addTransceiver(MediaKind::Audio, {RtcRtpTransceiverDirection::RecvOnly, {}});
        listen(partner->createDataChannel(SessionPeer::controlLabel, {}));
        // The coroutine uses the lambda's captured this, and the lambda is a temporary that lives
        // until the end of this statement. That holds because await() finishes the task first; the
        // same lambda started detached would lose its capture.
        const RtcSessionDescription offer = await([this]() -> QCoro::Task<RtcSessionDescription> {
            auto made = co_await partner->createOffer();
            co_await partner->setLocalDescription(made);
            co_return made;
        }());
        // Only the copy sent to the desk carries the transport lines. The partner's own local
        // description stays as the engine made it.
        f.service.socket()->push(descriptionFrame(RtcSessionDescription{offer.type, withTransport(offer.sdp)}));
        f.settle();
        ASSERT_TRUE(waitUntil([this] { return !sentFrames("answer").isEmpty(); }));
        await(partner->setRemoteDescription(descriptionOf(sentFrames("answer").front())));
        // Both are needed: the tests send over the control channel and reach into the connected
        // peer right after construction.
        ASSERT_TRUE(
            waitUntil([this] { return f.c().session()->controlOpen() && f.c().session()->peer().connected(); }));
    }
    void connectController()
    {
        // The desk offers by itself once the session is accepted, so there is nothing to trigger
        // here, only to wait for.
        ASSERT_TRUE(waitUntil([this] { return !sentFrames("offer").isEmpty(); }));
        auto track = engine->createLocalVideoTrack(QStringLiteral("partner-video"));
        auto stream = engine->createMediaStream(QStringLiteral("partner-screen"));
        stream->addTrack(track);
        RtcSessionDescription answer = await([&]() -> QCoro::Task<RtcSessionDescription> {
            // The track is added before the answer is created so that the answer can send the
            // picture in the offered video section.
            partner->addTrack(track, {stream});
            co_await partner->setRemoteDescription(descriptionOf(sentFrames("offer").front()));
            auto made = co_await partner->createAnswer();
            co_await partner->setLocalDescription(made);
            co_return made;
        }());
        // This text becomes the desk's remote description, and the test of repeated offers later
        // derives its variants from it.
        answer.sdp = withTransport(answer.sdp);
        f.service.socket()->push(descriptionFrame(answer));
        f.settle();
        ASSERT_TRUE(
            waitUntil([this] { return f.c().session()->controlOpen() && f.c().session()->peer().connected(); }));
    }
    // Valid only while the desk has a session, as are own() and encoding(), so nothing here may be
    // called after the session has ended.
    SessionMedia& media() { return f.c().session()->media(); }
    MemoryPeerConnection* own()
    {
        // The cast holds because the client was given the in-memory engine, which makes its
        // connections.
        return static_cast<MemoryPeerConnection*>(f.c().session()->peer().connection().get());
    }
    void send(const Json& message)
    {
        // Settling afterwards lets the desk handle the message and its reply arrive, so a test can
        // check the effect on its next line.
        partnerControl->send(QString::fromStdString(message.dump()));
        f.settle();
    }
    QList<Json> receivedOf(const char* type) const
    {
        QList<Json> out;
        for (const Json& m : received)
            if (m.value("type", std::string()) == type)
                out << m;
        return out;
    }
    // The first encoding of the desk's first sender. Only the host tests use it, where the shared
    // screen is what the desk sends.
    RtcRtpEncodingParameters encoding() { return own()->getSenders().front()->getParameters().encodings.front(); }
    // One tick of the quality loop over `stats`.
    void tick(std::vector<nlohmann::json> stats)
    {
        // The statistics have to be in place before the clock moves, because the loop reads them
        // when its interval runs out. They stay set until the next call replaces them.
        RtcStatsReport report;
        report.stats = std::move(stats);
        own()->setStats(std::move(report));
        f.advance(SessionMedia::qualityIntervalMs);
        f.settle();
    }
};

// A controller's announcement: it names what the controller can handle, but has no "sound" entry,
// which only the host's message carries.
const Json kControllerFeatures = Json{
    {"v", 1}, {"type", "features"}, {"features", {"sound.request", "media.renegotiate", "quality"}}};

// Both figures are running totals and no fraction is given, so loss has to come from the
// difference between two ticks: (300, 50) followed by (400, 70) is 20 lost of 100 sent, or 20 %.
// The "localId" ties the receiver's report to the outbound stream.
std::vector<nlohmann::json> senderStats(double packetsSent, double packetsLost)
{
    return {nlohmann::json{{"id", "o"},
                           {"type", "outbound-rtp"},
                           {"kind", "video"},
                           {"bytesSent", packetsSent * 1000},
                           {"packetsSent", packetsSent},
                           {"qualityLimitationReason", "none"},
                           {"framesPerSecond", 30}},
            nlohmann::json{{"id", "r"},
                           {"type", "remote-inbound-rtp"},
                           {"kind", "video"},
                           {"localId", "o"},
                           {"packetsLost", packetsLost}}};
}

// Freezes and drops are running totals here too. The frame size and rate are what the picture text
// shows as "1536×864 · 15 fps".
std::vector<nlohmann::json> receiverStats(double freezes, double dropped)
{
    return {nlohmann::json{{"id", "i"},
                           {"type", "inbound-rtp"},
                           {"kind", "video"},
                           {"bytesReceived", 10},
                           {"freezeCount", freezes},
                           {"framesDropped", dropped},
                           {"frameWidth", 1536},
                           {"frameHeight", 864},
                           {"framesPerSecond", 15}}};
}

// How a started task ended: not yet, without a failure, or with the failure's text.
struct Outcome {
    bool done = false;
    QString failure;
};

// Runs a task that is started detached and turns its exception into text, which would otherwise
// have no one to catch it. The outcome is held by reference and has to outlive the task.
QCoro::Task<void> recordOutcome(QCoro::Task<void> task, Outcome& outcome)
{
    try {
        co_await std::move(task);
    } catch (const ClientError& e) {
        outcome.failure = e.text();
    } catch (const TimeoutError&) {
        outcome.failure = QStringLiteral("timed out");
    } catch (const std::exception& e) {
        outcome.failure = QString::fromUtf8(e.what());
    }
    // Set last, so that once done is true the failure text is final and an empty one means
    // success.
    outcome.done = true;
}

} // namespace

TEST(SessionMedia, OnlyAHostAskedAboutAnAttendedRequestStartsItsEncoderAndARefusalOrAnEndLetsItGo)
{
    struct Case {
        bool host;
        const char* state;
        const char* mode;
        bool prepares;
    };
    // The first case meets all three conditions; each of the others changes just one of them, so a
    // failure names the condition that was ignored.
    const Case cases[] = {
        {true, "requested", "attended", true},
        {false, "requested", "attended", false},
        {true, "accepted", "attended", false},
        {true, "requested", "unattended", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host ? "host " : "controller ") + c.state + " " + c.mode);
        auto engine = std::make_shared<MemoryRtcEngine>();
        ClientFixture f{true, nullptr, true, engine};
        // The refusal below is sent to the service, so the consent request needs an answer; an
        // empty object is enough.
        f.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
            if (r.path.endsWith(QLatin1String("/consent")))
                return jsonAnswer(200, Json::object());
            return std::nullopt;
        };
        f.goOnline();
        Json session = sessionFor(c.host);
        session["state"] = c.state;
        session["mode"] = c.mode;
        Session& s = enterSession(f.c(), session);
        s.prepareShare(1920, 1080);
        // The whole list is compared, so the cases that must not prepare prove that the engine was
        // not asked at all.
        EXPECT_EQ(engine->preparedSenders, c.prepares ? std::vector<QSize>{QSize(1920, 1080)} : std::vector<QSize>{});
        // Only the case that started an encoder has one to let go.
        if (!c.prepares)
            continue;
        await(s.consent(false));
        f.settle();
        // A size of 0 by 0 is how the engine is told to let the prepared sender go.
        EXPECT_EQ(engine->preparedSenders.back(), QSize(0, 0));
    }

    // A request that ends unanswered (the controller gave up, it ran out) lets it go as well.
    auto engine = std::make_shared<MemoryRtcEngine>();
    ClientFixture f{true, nullptr, true, engine};
    f.goOnline();
    Json session = sessionFor(true);
    session["state"] = "requested";
    session["mode"] = "attended";
    Session& s = enterSession(f.c(), session);
    s.prepareShare(1920, 1080);
    EndOptions options;
    options.remote = true;
    await(s.end(QStringLiteral("request_timeout"), options));
    f.settle();
    // Comparing the full sequence also shows that the size was prepared once and released once.
    EXPECT_EQ(engine->preparedSenders, (std::vector<QSize>{QSize(1920, 1080), QSize(0, 0)}));
}

TEST(SessionMedia, HostAnswersFeaturesAndRequestsForSoundAsALinuxHost)
{
    MediaFixture m(true);
    EXPECT_TRUE(m.received.isEmpty()); // the host speaks only after the controller
    m.send(kControllerFeatures);
    const auto features = m.receivedOf("features");
    ASSERT_EQ(features.size(), 1);
    EXPECT_EQ(features.front()["sound"], "unavailable");
    EXPECT_EQ(features.front()["soundReason"], AudioCaptureGuard::unavailableReason().toStdString());
    const auto states = m.receivedOf("quality.state");
    ASSERT_EQ(states.size(), 1);
    // Compared as text, which also fixes the order of the keys and the way numbers are written,
    // such as 1.0 for the scale.
    EXPECT_EQ(
        states.front().dump(),
        R"({"v":1,"type":"quality.state","mode":"auto","level":0,"cause":null,"scale":1.0,"fps":30,"maxKbps":0})");
    EXPECT_TRUE(m.media().peerFeatures().has(QStringLiteral("quality")));

    // A second features message with the same availability is not answered again.
    m.send(kControllerFeatures);
    EXPECT_EQ(m.receivedOf("features").size(), 1);

    m.send(Json{{"v", 1}, {"type", "sound.request"}, {"id", "snd-1"}});
    // A request with an empty id gets no reply, as a reply could not name what it answers. Two
    // requests therefore lead to one reply.
    m.send(Json{{"v", 1}, {"type", "sound.request"}, {"id", ""}});
    const auto replies = m.receivedOf("sound.reply");
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies.front(),
              (Json{{"v", 1},
                    {"type", "sound.reply"},
                    {"inReplyTo", "snd-1"},
                    {"result", "unavailable"},
                    {"reason", AudioCaptureGuard::unavailableReason().toStdString()}}));
}

TEST(SessionMedia, HostGovernsItsSenderFromTheStatistics)
{
    MediaFixture m(true);
    // Before the controller announced "quality" ticks change nothing.
    m.tick(senderStats(100, 0));
    // 50 of 100 packets lost would be severe, yet the sender stays without a cap and no state is
    // sent, because the controller has not said it understands "quality".
    m.tick(senderStats(200, 50));
    EXPECT_FALSE(m.encoding().maxBitrate);
    EXPECT_TRUE(m.receivedOf("quality.state").isEmpty());

    m.send(kControllerFeatures);
    // The total of lost packets is still 50, so this tick gives no reason to lower anything. The
    // next one does.
    m.tick(senderStats(300, 50));
    m.tick(senderStats(400, 70)); // 20 % lost: severe, two levels down
    ASSERT_EQ(m.media().governor()->level, 2);
    RtcRtpEncodingParameters e = m.encoding();
    EXPECT_EQ(e.maxBitrate, 1'500'000);
    EXPECT_EQ(e.maxFramerate, 15);
    EXPECT_EQ(e.scaleResolutionDownBy, 1.25);
    // The message gives the cap in kilobits and the encoder takes bits per second: 1500 here is
    // the 1'500'000 above.
    EXPECT_EQ(
        m.receivedOf("quality.state").back().dump(),
        R"({"v":1,"type":"quality.state","mode":"auto","level":2,"cause":"loss","scale":1.25,"fps":15,"maxKbps":1500})");

    // Freezes the controller reports count at the next tick; a report over the limit is refused.
    m.send(Json{{"v", 1}, {"type", "quality.report"}, {"freezes", 10001}, {"dropped", 0}});
    m.f.advance(4000);
    // The lost total stays at 70, so these two ticks are free of loss. The level must stay at 2:
    // the refused freezes do not push it further, and two good ticks do not yet bring it back.
    m.tick(senderStats(500, 70));
    m.tick(senderStats(600, 70));
    EXPECT_EQ(m.media().governor()->level, 2);
    // Each report is followed by its own tick, giving two ticks in a row with freezes. Only after
    // the second is the level expected to be 3.
    m.send(Json{{"v", 1}, {"type", "quality.report"}, {"freezes", 3}, {"dropped", 0}});
    m.tick(senderStats(700, 70));
    m.send(Json{{"v", 1}, {"type", "quality.report"}, {"freezes", 1}, {"dropped", 0}});
    m.tick(senderStats(800, 70));
    EXPECT_EQ(m.media().governor()->level, 3);
    EXPECT_EQ(m.media().governor()->cause, QStringLiteral("freeze"));

    // "speed" applies at once; back to "quality" lifts the cap rather than keeping it.
    m.send(Json{{"v", 1}, {"type", "quality.mode"}, {"mode", "speed"}});
    // No tick comes between the message and this check, so the encoder must have been changed by
    // the message itself. The figures are the mode's own and replace those of level 3.
    e = m.encoding();
    EXPECT_EQ(e.maxBitrate, 1'500'000);
    EXPECT_EQ(e.scaleResolutionDownBy, 1.5);
    EXPECT_EQ(e.maxFramerate, 30);
    EXPECT_EQ(m.receivedOf("quality.state").back()["mode"], "speed");
    m.send(Json{{"v", 1}, {"type", "quality.mode"}, {"mode", "quality"}});
    // The cap is lifted by writing a very high figure, not by clearing the field.
    EXPECT_EQ(m.encoding().maxBitrate, 50'000'000);
    EXPECT_EQ(m.encoding().scaleResolutionDownBy, 1.0);
    // Neither choosing the mode already in force nor naming an unknown one may send another state.
    const auto count = m.receivedOf("quality.state").size();
    m.send(Json{{"v", 1}, {"type", "quality.mode"}, {"mode", "quality"}});
    m.send(Json{{"v", 1}, {"type", "quality.mode"}, {"mode", "fastest"}});
    EXPECT_EQ(m.receivedOf("quality.state").size(), count);
}

TEST(SessionMedia, ControllerReportsWhatIsNewAndShowsThePictureText)
{
    MediaFixture m(false);
    // The test has sent nothing yet: a controller desk announces itself as soon as the control
    // channel opens.
    const auto announced = m.receivedOf("features");
    ASSERT_EQ(announced.size(), 1);
    EXPECT_FALSE(announced.front().contains("sound"));
    EXPECT_EQ(m.media().qualityText(), QStringLiteral("Auto"));

    // Without the host's "quality" nothing is reported.
    m.tick(receiverStats(7, 1));
    EXPECT_TRUE(m.receivedOf("quality.report").isEmpty());
    EXPECT_EQ(m.media().qualityText(), QStringLiteral("Auto · 1536×864 · 15 fps"));

    // The reason contains a Unicode line separator, which has to come out as a plain space in the
    // text shown to the user.
    m.send(Json{{"v", 1},
                {"type", "features"},
                {"features", {"quality", "sound.request"}},
                {"sound", "unavailable"},
                {"soundReason", "Not on\u2028this host"}});
    EXPECT_FALSE(m.media().canRequestSound());
    EXPECT_EQ(m.media().soundRequestBlocked(), QStringLiteral("Not on this host"));
    // The refusal is decided on this desk from what the host announced, so no request goes out.
    EXPECT_FALSE(m.media().requestSound());
    EXPECT_TRUE(m.receivedOf("sound.request").isEmpty());

    // Reports carry differences: 25007 - 7 = 25000 freezes, cut to the limit of 10000, and 4 - 1 =
    // 3 dropped frames.
    m.tick(receiverStats(25007, 4));
    // Totals below the previous ones, as after a restart of the counters, must give 0 and not a
    // negative number.
    m.tick(receiverStats(2, 0));
    const auto reports = m.receivedOf("quality.report");
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[0],
              (Json{{"v", 1}, {"type", "quality.report"}, {"freezes", 10000}, {"dropped", 3}, {"fps", 15.0}}));
    EXPECT_EQ(reports[1]["freezes"], 0);
    EXPECT_EQ(reports[1]["dropped"], 0);

    m.send(Json{{"v", 1},
                {"type", "quality.state"},
                {"mode", "auto"},
                {"level", 2},
                {"cause", "loss"},
                {"scale", 1.25},
                {"fps", 15},
                {"maxKbps", 1500}});
    EXPECT_EQ(m.media().qualityText(), QStringLiteral("Auto (lowered: packet loss) · 1536×864 · 15 fps"));
    // Level 7 is out of range, so the message is ignored as a whole and the earlier state with
    // level 2 stays in force.
    m.send(Json{{"v", 1},
                {"type", "quality.state"},
                {"mode", "auto"},
                {"level", 7},
                {"cause", "loss"},
                {"scale", 1},
                {"fps", 15},
                {"maxKbps", 0}});
    EXPECT_EQ(m.media().peerQuality()->value("level", 0), 2);

    // The user's choice goes to the host once and is kept for the next session.
    m.f.c().setQualityMode(QStringLiteral("speed"));
    // The second call repeats the choice and must not send another message.
    m.f.c().setQualityMode(QStringLiteral("speed"));
    m.f.settle();
    const auto modes = m.receivedOf("quality.mode");
    ASSERT_EQ(modes.size(), 1);
    EXPECT_EQ(modes.front()["mode"], "speed");
    EXPECT_EQ(m.f.prefs.getString(QStringLiteral("qualityMode")), QStringLiteral("speed"));
    EXPECT_EQ(m.f.c().chosenQuality(), QStringLiteral("speed"));
}

TEST(SessionMedia, ControllerAnswersOnlyOffersThatKeepTheConnectionAndItsSections)
{
    MediaFixture m(false);
    const QString current = m.own()->remoteDescription()->sdp;
    // This spells out how the in-memory engine writes the audio section, up to the start of its
    // direction word. Should the engine's format change, the assertion below stops the test before
    // the positions are calculated from a failed search.
    const QString audioDirection = QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=");
    ASSERT_TRUE(current.contains(audioDirection)) << current.toStdString();
    QString addsSound = current;
    // The position right after "a=". Everything from there to the next carriage return is the
    // direction, which is replaced whatever it was.
    const qsizetype at = addsSound.indexOf(audioDirection) + audioDirection.size();
    addsSound.replace(at, addsSound.indexOf(u'\r', at) - at, QStringLiteral("sendonly"));
    QString newCredentials = current;
    newCredentials.replace(QStringLiteral("ice-ufrag:Uf1"), QStringLiteral("ice-ufrag:Uf2"));

    struct Case {
        const char* name;
        QString sdp;
        Json expected;
    };
    // The refused offers come first and are each checked to leave the remote description
    // untouched. The unchanged one is the only one applied, so it comes last.
    const Case cases[] = {
        {"sound added to the audio section", addsSound, "This desk cannot add media to a running session."},
        {"new credentials", newCredentials, "This offer would change the connection."},
        {"unchanged", current, Json()},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "o" + std::to_string(++n);
        m.send(Json{{"v", 1}, {"type", "media.offer"}, {"id", id}, {"sdp", c.sdp.toStdString()}});
        // The reply is matched by id, because the last answer in the list may still be the one
        // from the previous case. The check for an empty list has to come before back().
        ASSERT_TRUE(waitUntil([&] {
            return !m.receivedOf("media.answer").isEmpty() && m.receivedOf("media.answer").back()["inReplyTo"] == id;
        })) << c.name;
        const Json answer = m.receivedOf("media.answer").back();
        if (c.expected.is_null()) {
            EXPECT_FALSE(answer.contains("error")) << c.name << answer.dump();
            // Accepting means a full description in return, with the picture's section still in
            // it.
            EXPECT_TRUE(answer.value("sdp", std::string()).find("m=video") != std::string::npos) << c.name;
        } else {
            EXPECT_EQ(answer.value("error", Json()), c.expected) << c.name;
            EXPECT_EQ(m.own()->remoteDescription()->sdp, current) << c.name; // nothing applied
        }
    }
    // The picture still comes from the same connection.
    EXPECT_TRUE(m.f.c().session()->peer().connected());
}

TEST(SessionMedia, ReceivedSoundFollowsTheMuteAndTheListenPermission)
{
    MediaFixture m(false);
    const std::shared_ptr<MediaStream> remote = m.f.c().session()->peer().remoteStream();
    ASSERT_TRUE(remote);
    // Added to the received stream directly, without negotiating, which is enough for the desk to
    // count it as the partner's sound.
    const auto sound = std::make_shared<MediaStreamTrack>(MediaKind::Audio, QStringLiteral("partner-sound"), true);
    remote->addTrack(sound);
    EXPECT_TRUE(m.media().hasRemoteAudio());

    m.media().toggleRemoteAudio();
    EXPECT_TRUE(m.media().remoteAudioMuted());
    EXPECT_FALSE(sound->enabled());
    m.media().toggleRemoteAudio();
    EXPECT_TRUE(sound->enabled());

    // The host narrowing "audio.listen" stops it at once.
    await(m.f.c().session()->applyPermissions(Json::array({"screen.view"}), 2));
    EXPECT_FALSE(sound->enabled());
    // Unmuting does not bring it back without the permission.
    m.media().toggleRemoteAudio();
    m.media().toggleRemoteAudio();
    EXPECT_FALSE(sound->enabled());
}

TEST(SessionMedia, ProcessorLimitedSenderLowersOneLevelAtTheThirdTick)
{
    MediaFixture m(true);
    m.send(kControllerFeatures);
    std::vector<nlohmann::json> stats = senderStats(100, 0);
    stats.front()["qualityLimitationReason"] = "cpu";
    // The packet count has to grow from tick to tick so that the stream counts as sending, while
    // no loss is reported. The expected levels are 0, 0 and 1: a limit by the processor must last
    // three ticks, unlike severe loss, which acts within one.
    for (int tick = 1; tick <= 3; ++tick) {
        stats.front()["packetsSent"] = 100.0 * tick;
        m.tick(stats);
        EXPECT_EQ(m.media().governor()->level, tick == 3 ? 1 : 0) << tick;
    }
    // The first level lowers the rate and the bitrate only; the scale stays at 1.0 and starts to
    // change at the second level.
    EXPECT_EQ(
        m.receivedOf("quality.state").back().dump(),
        R"({"v":1,"type":"quality.state","mode":"auto","level":1,"cause":"cpu","scale":1.0,"fps":20,"maxKbps":2500})");
    EXPECT_EQ(m.encoding().maxBitrate, 2'500'000);
}

TEST(SessionMedia, HostRenegotiatesOnlyIntoAnAnswerThatKeepsTheTransport)
{
    MediaFixture m(true);
    const std::shared_ptr<RtcPeerConnection> peer = m.f.c().session()->peer().connection();
    const QString current = m.own()->remoteDescription()->sdp;
    // An answer that keeps every section and the transport in force.
    QString lastAnswer = current;
    // Differs from the description in force only in the session name, so the checks below can tell
    // whether the answer was really applied.
    lastAnswer.replace(QStringLiteral("s=-"), QStringLiteral("s=answered"));
    // Without this a replacement that found nothing would go unnoticed, and an applied answer
    // would look the same as an ignored one.
    ASSERT_NE(lastAnswer, current);
    // The id of the latest offer, so it can be called only after one has arrived. It is returned
    // as a copy because the list it comes from is temporary.
    auto offerId = [&] { return m.receivedOf("media.offer").back()["id"]; };

    struct Case {
        const char* name;
        // A function and not a fixed message, since the reply has to name the id of an offer that
        // is made only while the case runs.
        std::function<std::optional<Json>()> reply; // none: no answer comes
        QString failure;                            // empty: the answer is applied
    };
    // The case that succeeds comes first, so from then on lastAnswer is the description in force,
    // and the failing cases must leave exactly that in place.
    const Case cases[] = {
        {"an answer keeping the transport",
         [&] {
             return Json{
                 {"v", 1}, {"type", "media.answer"}, {"inReplyTo", offerId()}, {"sdp", lastAnswer.toStdString()}};
         },
         {}},
        {"the partner's error",
         [&] {
             return Json{{"v", 1}, {"type", "media.answer"}, {"inReplyTo", offerId()}, {"error", "failed"}};
         },
         QStringLiteral("The partner could not add sound.")},
        {"new credentials",
         [&] {
             QString sdp = current;
             sdp.replace(QStringLiteral("ice-ufrag:Uf1"), QStringLiteral("ice-ufrag:Uf9"));
             return Json{{"v", 1}, {"type", "media.answer"}, {"inReplyTo", offerId()}, {"sdp", sdp.toStdString()}};
         },
         QStringLiteral("The answer would change the connection.")},
        {"no answer", [] { return std::optional<Json>(); }, QStringLiteral("timed out")},
    };
    std::set<std::string> ids;
    for (const auto& c : cases) {
        const QString before = m.own()->remoteDescription()->sdp;
        Outcome outcome;
        // Started detached because the task waits for the partner, which this same test plays.
        // Settling then delivers the offer.
        startDetached(recordOutcome(m.media().renegotiate(peer, QStringLiteral("s-media")), outcome));
        m.f.settle();
        ASSERT_FALSE(m.receivedOf("media.offer").isEmpty()) << c.name;
        // insert() reports false for an id already in the set, so an offer that reuses an earlier
        // id fails here.
        EXPECT_TRUE(ids.insert(offerId().get<std::string>()).second) << c.name;
        // One at a time.
        Outcome second;
        // Nothing is settled before the check, so the refusal has to come at once and without
        // sending a second offer.
        startDetached(recordOutcome(m.media().renegotiate(peer, QStringLiteral("s-media")), second));
        EXPECT_EQ(second.failure, QStringLiteral("Another renegotiation is under way.")) << c.name;

        // An answer to another offer changes nothing.
        m.send(Json{{"v", 1}, {"type", "media.answer"}, {"inReplyTo", "o-unknown"}, {"sdp", current.toStdString()}});
        EXPECT_FALSE(outcome.done) << c.name;
        const std::string id = offerId().get<std::string>();
        // Without a reply the clock is moved on by the full waiting time, which ends the task with
        // a timeout.
        if (const std::optional<Json> reply = c.reply())
            m.send(*reply);
        else
            m.f.advance(SessionMedia::answerWaitMs);
        m.f.settle();
        ASSERT_TRUE(outcome.done) << c.name;
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        // Only the case without a failure text may change the remote description.
        EXPECT_EQ(m.own()->remoteDescription()->sdp, c.failure.isEmpty() ? lastAnswer : before) << c.name;
        // A late answer to the same offer is ignored.
        m.send(Json{{"v", 1}, {"type", "media.answer"}, {"inReplyTo", id}, {"error", "late"}});
    }
    // The session is still there and takes the next renegotiation.
    EXPECT_TRUE(m.f.c().session()->peer().connected());

    // Sound cannot be started after acceptance on this desk.
    EXPECT_FALSE(m.media().canStartSoundLater());
    Outcome sound;
    startDetached(recordOutcome(m.media().startSound(), sound));
    EXPECT_EQ(sound.failure, QStringLiteral("This computer can share its sound only when it accepts a session."));

    // The session ends while an offer waits: the wait fails at once.
    Outcome waiting;
    startDetached(recordOutcome(m.media().renegotiate(peer, QStringLiteral("s-media")), waiting));
    m.f.settle();
    ASSERT_FALSE(waiting.done);
    // The clock is not moved by the answer's waiting time, so the failure can only come from the
    // session's end. The expected text also tells it apart from "timed out".
    await(m.f.c().end(QStringLiteral("host_stopped")));
    m.f.settle();
    EXPECT_TRUE(waiting.done);
    EXPECT_EQ(waiting.failure, QStringLiteral("The session ended"));
}
