/*
 * Drives a monitor that combines the transport's reported state with a byte counter, on a clock
 * the tests move by hand. Silence while connected turns the state to Disconnected, new bytes turn
 * it back, and switching watching off leaves the transport's word alone.
 */
#include "media/liveness_monitor.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace fv;

TEST(LivenessMonitor, SilenceReportsDisconnectedAndTrafficConnectedAgain)
{
    ManualClock clock;
    quint64 bytes = 0;
    LivenessMonitor monitor(clock, [&] { return bytes; });
    std::vector<RtcPeerConnectionState> reported;
    QObject::connect(&monitor, &LivenessMonitor::stateChanged, &monitor,
                     [&](RtcPeerConnectionState s) { reported.push_back(s); });

    monitor.setTransportState(RtcPeerConnectionState::Connecting);
    monitor.setTransportState(RtcPeerConnectionState::Connected);
    for (int i = 0; i < 10; ++i) {
        bytes += 100;
        clock.advance(500);
    }
    // Ten 500 ms steps make 5 s connected, each with new bytes, so silence never builds up.
    EXPECT_EQ(monitor.state(), RtcPeerConnectionState::Connected);
    // The last bytes were seen 250 ms into the last step.
    clock.advance(2500);
    EXPECT_EQ(monitor.state(), RtcPeerConnectionState::Connected); // 2.75 s of silence
    // Silence grows from 2.75 s to 3.25 s, so the limit lies between the two.
    clock.advance(500);
    EXPECT_EQ(monitor.state(), RtcPeerConnectionState::Disconnected);
    clock.advance(10000);
    bytes += 1;
    clock.advance(250);
    EXPECT_EQ(monitor.state(), RtcPeerConnectionState::Connected);
    monitor.setTransportState(RtcPeerConnectionState::Failed);
    // Comparing the whole list also proves that neither steady traffic nor the long silence
    // reports a state twice.
    EXPECT_EQ(
        reported,
        (std::vector<RtcPeerConnectionState>{RtcPeerConnectionState::Connecting, RtcPeerConnectionState::Connected,
                                             RtcPeerConnectionState::Disconnected, RtcPeerConnectionState::Connected,
                                             RtcPeerConnectionState::Failed}));
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(LivenessMonitor, WithoutWatchingOnlyTheTransportCounts)
{
    ManualClock clock;
    LivenessMonitor monitor(clock, [] { return quint64(0); });
    monitor.setWatching(false);
    monitor.setTransportState(RtcPeerConnectionState::Connected);
    // A minute without a byte, far beyond the silence that disconnects a watching monitor.
    clock.advance(60000);
    EXPECT_EQ(monitor.state(), RtcPeerConnectionState::Connected);
}
