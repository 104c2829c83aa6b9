// A peer whose process is killed sends nothing more and closes nothing: webrtcbin keeps
// reporting "connected", and only our liveness monitor notices. Real time here, bounded
// generously: the monitor's silence is 3 s.
#include "media/liveness_monitor.h"
#include "media/webrtcbin_engine.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "signal_lines.h"
#include "support/async_test.h"

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::await;
using fvtest::waitUntil;

namespace {

// The test's side of the signaling, shared by the output handler and applyAnswer(). Candidates
// that come before answered is set are kept in pending.
struct Signaling {
    std::shared_ptr<RtcPeerConnection> pc;
    bool answered = false;
    std::vector<RtcIceCandidate> pending;
};

// Applies the answer first and the parked candidates after it, in the order they came. The shared
// pointer keeps the state alive while the detached coroutine is suspended.
QCoro::Task<void> applyAnswer(std::shared_ptr<Signaling> s, RtcSessionDescription answer)
{
    auto apply = s->pc->setRemoteDescription(answer);
    co_await std::move(apply);
    // Set before the parked candidates are added, so one that arrives during the loop goes
    // straight to the connection and is not left in a list nobody reads again.
    s->answered = true;
    for (auto pending = std::move(s->pending); const auto& c : pending) {
        auto add = s->pc->addIceCandidate(c);
        co_await std::move(add);
    }
}

TEST(VanishedPeer, KilledPeerProcessIsReportedDisconnectedAfterAboutThreeSeconds)
{
    WebrtcbinEngine engine(RealClock::instance());
    RtcConfiguration configuration;
    configuration.localAddresses = {QStringLiteral("127.0.0.1")};
    auto s = std::make_shared<Signaling>();
    s->pc = engine.createPeerConnection(configuration);
    s->pc->addTransceiver(MediaKind::Video, {RtcRtpTransceiverDirection::RecvOnly, {}});

    QProcess peer;
    // The peer's standard error goes to the test's own, while its standard output stays readable
    // here and carries only signaling lines.
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral(FV_PEER_PROCESS), {});
    ASSERT_TRUE(peer.waitForStarted());
    // The process object is the context, so the connection is undone when it is destroyed, and the
    // lambda cannot write to it afterwards.
    QObject::connect(s->pc.get(), &RtcPeerConnection::iceCandidate, &peer, [&](const RtcIceCandidate& c) {
        if (!c.candidate.isEmpty())
            peer.write(fvtest::candidateLine(c));
    });
    QObject::connect(&peer, &QProcess::readyReadStandardOutput, &peer, [&] {
        // One signal can stand for several lines or for part of one; canReadLine() leaves an
        // unfinished line in the buffer until its end has come.
        while (peer.canReadLine()) {
            const auto line = fvtest::parseSignalLine(peer.readLine().trimmed());
            if (!line)
                continue;
            if (line->description)
                startDetached(applyAnswer(s, *line->description));
            else if (line->candidate && s->answered)
                startDetached(s->pc->addIceCandidate(*line->candidate));
            else if (line->candidate)
                s->pending.push_back(*line->candidate);
        }
    });
    std::shared_ptr<VideoTrack> picture;
    QObject::connect(s->pc.get(), &RtcPeerConnection::track, s->pc.get(),
                     [&](const RtcTrackEvent& e) { picture = std::dynamic_pointer_cast<VideoTrack>(e.track); });
    std::vector<RtcPeerConnectionState> states;
    QObject::connect(s->pc.get(), &RtcPeerConnection::connectionStateChange, s->pc.get(),
                     [&](RtcPeerConnectionState state) { states.push_back(state); });

    const auto offer = await(s->pc->createOffer());
    // Candidates may be found, and written to the peer, before the offer itself goes out on the
    // next line. The peer parks them until it has applied the offer.
    await(s->pc->setLocalDescription(offer));
    peer.write(fvtest::descriptionLine(offer));
    // Frames that were really delivered show that media flows, which a connected state alone would
    // not. The long limit also covers the start of the process and the ICE checks.
    ASSERT_TRUE(waitUntil([&] { return picture && picture->framesDelivered() >= 5; }, 30000));
    ASSERT_EQ(s->pc->connectionState(), RtcPeerConnectionState::Connected);

    // Drops the changes that led up to the connection, so the final comparison sees only what
    // followed the kill.
    states.clear();
    QElapsedTimer sinceKill;
    // kill() ends the process at once, so the pc->close() at the end of its main() never runs and
    // no goodbye is sent.
    peer.kill();
    sinceKill.start();
    ASSERT_TRUE(peer.waitForFinished());
    // The wait is longer than the upper bound checked below, so a report that is merely late fails
    // on its measured time and not on this timeout.
    ASSERT_TRUE(waitUntil([&] { return s->pc->connectionState() == RtcPeerConnectionState::Disconnected; }, 15000));
    // Not before the silence has lasted (less the monitor's poll), and not long after.
    EXPECT_GE(sinceKill.elapsed(), LivenessMonitor::kSilenceMs - LivenessMonitor::kPollMs);
    // With a silence of 3000 ms the report may take up to 6000 ms after the kill.
    EXPECT_LE(sinceKill.elapsed(), LivenessMonitor::kSilenceMs + 3000);
    // Exactly one change is allowed: a repeated report, or a step through another state on the
    // way, would make the list differ.
    EXPECT_EQ(states, std::vector<RtcPeerConnectionState>{RtcPeerConnectionState::Disconnected});
    s->pc->close();
}

} // namespace
