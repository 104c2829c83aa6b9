#pragma once
// Every time limit and delay of the desk in one place, so that tests can shorten
// them as a whole. All values are milliseconds on the client's clock.
#include <QtGlobal>
#include <functional>

namespace fv {

struct LinkTimings {
    // HTTP API: from sending until status and headers have arrived.
    qint64 apiHeaderLimit = 12000;
    // Signaling socket: until ready, normally and while a session is held.
    qint64 socketReady = 12000;
    qint64 heldSocketReady = 5000;
    // From `authenticate` until the first frame of the service.
    qint64 authentication = 5000;
    // The close handling waits this long for the queued events.
    qint64 closeChainWait = 2000;
    // Heartbeat and watchdog.
    qint64 liveHeartbeatEvery = 5000;
    qint64 liveWatchdogAfter = 15000;
    qint64 watchdogAfter = 30000;
    // A secure-store call slower than this raises the waiting counter.
    qint64 keychainSlowAfter = 1000;
    // The account configuration read by `loadAccount`.
    qint64 authConfigLimit = 5000;
    // Removing a wake-on-LAN registration.
    qint64 wolDeleteLimit = 8000;
    // Ending a session: the end report, its resend after authentication, each closer.
    qint64 endReport = 3000;
    qint64 endReportResend = 5000;
    qint64 closer = 3000;
    // A pending request expires after this long.
    qint64 requestTimeout = 60000;
    // How long a refusal of an own request counts.
    qint64 refusalMemory = 3600000;
    // A `session.authenticated` answer counts as such for this long.
    qint64 authenticatedAnswer = 60000;
    // A `peer_disconnected` end and a 4409 close belong together within this long.
    qint64 peerDisconnectWindow = 10000;

    // Wait before reconnect number n (from 0), and before hold reconnect number n (from 1).
    std::function<qint64(int)> reconnectDelay;
    std::function<qint64(int)> holdReconnectDelay;
    // Wait before a late end report, for a grace of the given seconds (0: none offered).
    std::function<qint64(int)> graceDelay;

    // The product's values.
    static LinkTimings standard();
    // Every value multiplied by `factor` (for tests against a real service in real time).
    LinkTimings scaled(double factor) const;
};

} // namespace fv
