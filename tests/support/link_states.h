#pragma once
// A service link on its own, with a desk that holds no session and is never kept offline,
// brought into a state through the link's own verbs: for tests of what the screens show.
#include "platform/clock.h"
#include "platform/preferences.h"
#include "service/service_link.h"

namespace fvtest {

struct StandaloneLink : fv::LinkDesk {
    fv::ManualClock clock;
    fv::MemoryPreferences preferences;
    fv::LinkTimings timings = fv::LinkTimings::standard();
    fv::ServiceLink link{*this, clock, preferences, timings, [] { return std::unique_ptr<fv::SignalingSocket>(); }};

    bool liveSessionTimers() const override { return false; }
    bool holdsSession() const override { return false; }
    bool reconnectBlocked() const override { return false; }
    QString endpointKey() const override { return QStringLiteral("http://127.0.0.1:1"); }

    // The service answered "authenticated".
    StandaloneLink& online()
    {
        link.markOnline({}, 0, std::nullopt);
        return *this;
    }
    // The link ended and nothing else happened.
    StandaloneLink& lost()
    {
        link.closeSocket(link.drop());
        return *this;
    }
    StandaloneLink& reconnectScheduled()
    {
        link.scheduleReconnect();
        return *this;
    }
    // An attempt runs, started by the user or by the reconnect timer.
    StandaloneLink& attempt(bool automatic)
    {
        link.beginAttempt(automatic);
        return *this;
    }
    StandaloneLink& replaced()
    {
        link.markReplaced();
        return *this;
    }
    StandaloneLink& startingUp()
    {
        link.setStartupConnect(true);
        return *this;
    }
};

} // namespace fvtest
