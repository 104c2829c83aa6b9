// Real WebRTC between two webrtcbin peers of this process over 127.0.0.1: the statistics name
// the DTLS certificates each end presented, both ends read the same pair from them (in
// opposite order), and an end whose peer presents a certificate other than the one its
// description names closes the connection before anything passes over it.
#include "media/dtls_certificates.h"
#include "media/rtc_stats.h"
#include "media/webrtcbin_engine.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "session/auth_transcript.h"
#include "support/async_test.h"

#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::await;
using fvtest::waitUntil;

namespace {

// Connects two real webrtcbin peers inside one process and checks which certificates the DTLS
// handshake lets through. An End gathers what happens to one peer: its channels, its states in
// order, early candidates and the number of messages. SetUp creates both peers and wires their
// signals to each other; negotiate then carries offer and answer across and can alter the answer
// on the way. Once connected, pairOf reads the fingerprints from the statistics and has both
// descriptions confirm them.
struct End {
    std::shared_ptr<RtcPeerConnection> pc;
    std::vector<std::shared_ptr<RtcDataChannel>> channels;
    std::vector<RtcPeerConnectionState> states;
    std::vector<RtcIceCandidate> pending;
    int messages = 0;

    // Looks at the first channel only; before the host has been told of one, its list is empty and
    // it counts as not open.
    bool open() const { return !channels.empty() && channels.front()->readyState() == RtcDataChannelState::Open; }
    // Searches the whole history, since a state such as Failed may already have given way to
    // Closed by the time a test looks.
    bool was(RtcPeerConnectionState state) const
    {
        return std::find(states.begin(), states.end(), state) != states.end();
    }
};

class CertificatePair : public ::testing::Test {
protected:
    void SetUp() override
    {
        RtcConfiguration loopback;
        loopback.localAddresses = {QStringLiteral("127.0.0.1")};
        controller.pc = controllerEngine.createPeerConnection(loopback);
        host.pc = hostEngine.createPeerConnection(loopback);
        // Both peers must exist by now, as the handlers of one reach into the other. Wiring before
        // any negotiation also keeps the first candidates from being lost.
        wire(controller, host);
        wire(host, controller);
    }
    void TearDown() override
    {
        host.pc->close();
        controller.pc->close();
    }
    void wire(End& self, End& other)
    {
        QObject::connect(self.pc.get(), &RtcPeerConnection::iceCandidate, self.pc.get(),
                         [&other](const RtcIceCandidate& c) {
                             // An empty candidate just marks the end of gathering and is not
                             // passed on.
                             if (c.candidate.isEmpty())
                                 return;
                             // A candidate can be added only once the peer has a remote
                             // description. Those that come earlier wait in pending until
                             // applyPending hands them over.
                             if (other.pc->remoteDescription())
                                 startDetached(other.pc->addIceCandidate(c));
                             else
                                 other.pending.push_back(c);
                         });
        // The host gets its channel through this signal, while the controller keeps the one it
        // creates itself; both end up in keep, so messages are counted alike.
        QObject::connect(self.pc.get(), &RtcPeerConnection::dataChannel, self.pc.get(),
                         [this, &self](const std::shared_ptr<RtcDataChannel>& c) { keep(self, c); });
        QObject::connect(self.pc.get(), &RtcPeerConnection::connectionStateChange, self.pc.get(),
                         [&self](RtcPeerConnectionState s) { self.states.push_back(s); });
    }
    void keep(End& end, const std::shared_ptr<RtcDataChannel>& channel)
    {
        end.channels.push_back(channel);
        QObject::connect(channel.get(), &RtcDataChannel::message, channel.get(),
                         [&end](const RtcDataChannelMessage&) { ++end.messages; });
    }
    static QCoro::Task<void> applyPending(End& end)
    {
        // The list is moved out first because each co_await lets signals run, and a handler adding
        // to the list during the loop would invalidate it.
        auto pending = std::move(end.pending);
        for (const auto& c : pending) {
            auto adding = end.pc->addIceCandidate(c);
            co_await std::move(adding);
        }
    }
    // The controller offers the control channel; `editAnswer` changes the host's answer on
    // its way to the controller.
    void negotiate(std::function<QString(QString)> editAnswer = {})
    {
        RtcDataChannelInit init;
        init.protocol = QStringLiteral("sctp");
        // The channel is created before the offer, so that the offer has a section for it to
        // negotiate.
        keep(controller, controller.pc->createDataChannel(QStringLiteral("farolivent.control.v1"), init));
        await([&]() -> QCoro::Task<void> {
            auto offering = controller.pc->createOffer();
            auto offer = co_await std::move(offering);
            auto settingOffer = controller.pc->setLocalDescription(offer);
            co_await std::move(settingOffer);
            auto remoteOffer = host.pc->setRemoteDescription(offer);
            co_await std::move(remoteOffer);
            // Has to follow setRemoteDescription: from then on new candidates go straight to the
            // peer, and this call delivers the ones that came before.
            auto hostPending = applyPending(host);
            co_await std::move(hostPending);
            auto answering = host.pc->createAnswer();
            auto answer = co_await std::move(answering);
            auto settingAnswer = host.pc->setLocalDescription(answer);
            co_await std::move(settingAnswer);
            // Only the controller's copy is changed. The host has already set its own answer and
            // goes on presenting its real certificate.
            if (editAnswer)
                answer.sdp = editAnswer(answer.sdp);
            auto remoteAnswer = controller.pc->setRemoteDescription(answer);
            co_await std::move(remoteAnswer);
            auto controllerPending = applyPending(controller);
            co_await std::move(controllerPending);
        }());
    }
    // The pair this end reads from its statistics, confirmed by both descriptions.
    std::optional<FingerprintPair> pairOf(End& end)
    {
        auto reading = end.pc->getStats();
        const RtcStatsReport stats = await(std::move(reading));
        const auto local = end.pc->localDescription();
        const auto remote = end.pc->remoteDescription();
        // A peer without a description passes no value, and transcriptFingerprints then gives no
        // pair.
        return transcriptFingerprints(local ? std::optional<QString>(local->sdp) : std::nullopt,
                                      remote ? std::optional<QString>(remote->sdp) : std::nullopt, stats);
    }

    // The engines are declared before the ends and so are destroyed after them: each peer is
    // released while its engine still exists.
    WebrtcbinEngine controllerEngine{RealClock::instance()};
    WebrtcbinEngine hostEngine{RealClock::instance()};
    End controller;
    End host;
};

} // namespace

TEST_F(CertificatePair, BothEndsReadTheCertificatesTheirPeerPresented)
{
    negotiate();
    ASSERT_TRUE(waitUntil([&] { return controller.open() && host.open(); }, 20000));
    ASSERT_TRUE(
        waitUntil([&] { return controller.pc->connectionState() == RtcPeerConnectionState::Connected; }, 10000));
    const auto controllerSdp = sdpFingerprint(controller.pc->localDescription()->sdp);
    const auto hostSdp = sdpFingerprint(host.pc->localDescription()->sdp);
    // (Both peers of one process present GStreamer's one certificate of that process.)
    ASSERT_TRUE(controllerSdp && hostSdp);

    const auto atController = pairOf(controller);
    const auto atHost = pairOf(host);
    ASSERT_TRUE(atController);
    ASSERT_TRUE(atHost);
    EXPECT_EQ(atController->local, *controllerSdp);
    EXPECT_EQ(atController->remote, *hostSdp);
    EXPECT_EQ(atHost->local, *hostSdp);
    EXPECT_EQ(atHost->remote, *controllerSdp);

    // Each end orders the lines by role: both texts are the same.
    const auto transcriptAt = [](const FingerprintPair& pair, bool isHost) {
        // The host's fingerprint comes first on both sides. What is local for the host is remote
        // for the controller, so each end picks the opposite member and still writes the same
        // text.
        return authTranscript(TranscriptFields{
            QStringLiteral("unattended"), QStringLiteral("s1"), QStringLiteral("host-dev"), QStringLiteral("ctl-dev"),
            QStringLiteral("bm9uY2U"), isHost ? pair.local : pair.remote, isHost ? pair.remote : pair.local});
    };
    const QString fromHost = transcriptAt(*atHost, true);
    EXPECT_EQ(transcriptAt(*atController, false), fromHost);
    const QStringList lines = fromHost.split(QLatin1Char('\n'));
    // The tag and five fields take the places 0 to 5, so the fingerprints are found at 6 and 7.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[6], *hostSdp);
    EXPECT_EQ(lines[7], *controllerSdp);
}

TEST_F(CertificatePair, APeerPresentingAnotherCertificateGetsNoConnection)
{
    QString claimed;
    negotiate([&claimed](QString sdp) {
        // Someone on the path swaps the host's fingerprint for one of a certificate it holds.
        static const QRegularExpression line(QStringLiteral("(a=fingerprint:sha-256 )([0-9A-F:]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
        // The false value has the full 32 pairs of a SHA-256 fingerprint, so it parses well and
        // only the handshake can show that it does not match.
        QStringList pairs;
        for (int i = 0; i < 32; ++i)
            pairs << QStringLiteral("5A");
        claimed = pairs.join(QLatin1Char(':'));
        // The replacement begins \15A, yet Qt reads it as group 1 followed by 5A, because the
        // pattern has only two groups and 15 is no valid reference. Every fingerprint line in the
        // SDP is replaced.
        return sdp.replace(line, QStringLiteral("\\1") + claimed);
    });
    // Makes sure the altered value really arrived, as otherwise the failure below could have
    // another cause.
    EXPECT_EQ(sdpFingerprint(controller.pc->remoteDescription()->sdp), claimed);
    // The controller ends the connection as failed once the handshake shows the real certificate.
    EXPECT_TRUE(waitUntil([&] { return controller.was(RtcPeerConnectionState::Failed); }, 20000));
    // By now the connection has gone on from Failed to Closed, which is why the failure is looked
    // up in the recorded states.
    EXPECT_EQ(controller.pc->connectionState(), RtcPeerConnectionState::Closed);
    EXPECT_FALSE(controller.was(RtcPeerConnectionState::Connected));
    EXPECT_FALSE(controller.open());
    // Nothing reaches the controller's side, and it can build no transcript.
    if (!host.channels.empty() && host.open())
        host.channels.front()->send(QStringLiteral("anything"));
    // That nothing arrives cannot be awaited as a condition, so the test gives a message half a
    // second to turn up.
    QTest::qWait(500);
    EXPECT_EQ(controller.messages, 0);
    // A closed connection refuses to give statistics, and without them there is no pair of
    // fingerprints to put in a transcript.
    EXPECT_THROW(await(controller.pc->getStats()), RtcError);
}
