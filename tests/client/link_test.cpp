// The signaling link on the manual clock: connect and authenticate, heartbeat, watchdog,
// reconnect ladder, close codes, going offline.
#include "fakes.h"

#include "service/api_error.h"
#include "platform/async.h"
#include "support/async_test.h"
#include "support/session_builder.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// A null socket counts as zero, so a test may ask before a socket exists.
int countType(const MemorySocket* s, const char* type)
{
    return s ? int(s->sentTypes().count(QString::fromLatin1(type))) : 0;
}

int registrations(const FakeService& service)
{
    return int(service.http->paths().count(QStringLiteral("POST /v1/devices/register")));
}

} // namespace

TEST(Link, ConnectRegistersAuthenticatesAndGoesOnline)
{
    ClientFixture f;
    // Answers are held back so that the first connect is still under way when the second one
    // starts. Without this the second call would meet another state and prove nothing about
    // overlap.
    f.service.http->hold = true;
    startDetached(f.c().connect());
    EXPECT_TRUE(f.c().link().isConnecting());
    EXPECT_EQ(f.c().statusText(), QStringLiteral("Connecting"));
    startDetached(f.c().connect());
    f.service.http->release();
    f.settle();
    EXPECT_EQ(f.service.sockets.size(), 1) << "a second connect while connecting does nothing";
    EXPECT_EQ(registrations(f.service), 1);
    MemorySocket* s = f.service.socket();
    // The signaling address is derived from the endpoint: http turns into ws, while host and port
    // stay the same.
    EXPECT_EQ(s->openedUrl, QUrl(QStringLiteral("ws://127.0.0.1:8787/v1/signaling")));
    ASSERT_EQ(s->sent.size(), 1);
    const Json auth = s->sent.front();
    // The whole frame is compared as text, so a field too many fails the test just as a missing
    // one does.
    EXPECT_EQ(auth.dump(),
              Json({{"type", "authenticate"},
                    {"token", "tok-1"},
                    {"features", Json::array({"wol.send"})},
                    {"client", Json{{"version", "1.0.3"}, {"os", "Debian GNU/Linux 12"}, {"arch", "x64"}}}})
                  .dump());
    // Sending the authenticate frame is not enough. The link counts as online after the service
    // has answered with authenticated.
    EXPECT_FALSE(f.c().link().isOnline());
    s->push(Json{{"type", "authenticated"}, {"features", Json::array({"session.resume"})}, {"signalGraceSeconds", 20}});
    f.settle();
    EXPECT_TRUE(f.c().link().isOnline());
    EXPECT_TRUE(f.c().link().everOnline());
    EXPECT_FALSE(f.c().link().isConnecting());
    EXPECT_EQ(f.c().statusText(), QStringLiteral("Ready to connect"));
    EXPECT_EQ(f.c().link().graceSeconds(), 20);
    EXPECT_EQ(f.prefs.getString(QStringLiteral("endpoint")), QStringLiteral("http://127.0.0.1:8787"));
}

TEST(Link, EndpointRules)
{
    ClientFixture f;
    // Plain HTTP to an address in the local network is refused before any request goes out, and no
    // retry is scheduled, since waiting would not change the endpoint.
    f.c().setEndpoint(QStringLiteral("http://192.168.1.4:8787"));
    fvtest::await(f.c().connect());
    EXPECT_EQ(f.c().noticeText(), QStringLiteral("Use HTTPS, or HTTP on localhost for development"));
    EXPECT_FALSE(f.c().link().reconnectScheduled());
    EXPECT_TRUE(f.service.http->requests.isEmpty());

    ClientFixture g;
    // HTTP to localhost is accepted. The trailing slashes are cut, so that appending /v1/signaling
    // gives a single slash.
    g.c().setEndpoint(QStringLiteral("http://localhost:9000///"));
    g.goOnline();
    EXPECT_EQ(g.c().serviceEndpoint(), QStringLiteral("http://localhost:9000"));
    EXPECT_EQ(g.service.socket()->openedUrl, QUrl(QStringLiteral("ws://localhost:9000/v1/signaling")));
}

TEST(Link, HeartbeatsFollowTheIdleAndTheLiveCadence)
{
    ClientFixture f;
    f.goOnline(Json{{"signalGraceSeconds", 10}});
    MemorySocket* s = f.service.socket();
    // The period follows from the grace the service announced: 10 s is 10000 ms, and a sixth of
    // that, rounded down, is 1666.
    EXPECT_EQ(f.c().link().heartbeatPeriodInUse(), 1666);
    // Returns how many heartbeats went out during the span. It moves in steps of at most 1000 ms
    // and pushes a frame after each, because one long jump would let the watchdog run out. For
    // 9995 that is nine steps of 1000 and one of 995.
    const auto heartbeatsAfter = [&](qint64 ms) {
        const int before = countType(s, "heartbeat");
        for (qint64 t = 0; t < ms; t += 1000) {
            f.advance(std::min<qint64>(1000, ms - t));
            s->push(Json{{"type", "heartbeat"}}); // the service answers, so the watchdog stays calm
        }
        return countType(s, "heartbeat") - before;
    };
    // Idle: every sixth tick, about every 10 s.
    EXPECT_EQ(heartbeatsAfter(9995), 0);
    EXPECT_EQ(heartbeatsAfter(2), 1);
    // A connected session with grace: every tick.
    fvtest::describeSession(f.c(), Json{{"id", "s1"}, {"state", "connected"}, {"hostDeviceId", "other"}});
    EXPECT_EQ(heartbeatsAfter(1666 * 3), 3);
    // With a live session and a grace of 10 s the watchdog allows 5000 ms of silence, far less
    // than the 30 s of an idle link in the next test.
    EXPECT_EQ(f.c().link().watchdogLimit(), 5000);
}

TEST(Link, ASilentServiceTripsTheWatchdogAndTheReconnectLadderResetsOnAuthentication)
{
    ClientFixture f;
    f.goOnline();
    // The frame arrives at 29000 ms and the next stretch ends at 58000, which is well past 30 s
    // since the start but only 29 s since that frame. Another 999 ms makes 29999 of silence, and
    // the last millisecond reaches the limit.
    f.advance(29000);
    f.service.socket()->push(Json{{"type", "heartbeat"}});
    f.advance(29000);
    EXPECT_TRUE(f.c().link().isOnline()) << "a frame 29 s after the last keeps an idle link up";
    f.advance(999);
    EXPECT_TRUE(f.c().link().isOnline());
    f.advance(1);
    EXPECT_FALSE(f.c().link().isOnline()) << "30 s without a frame";
    EXPECT_EQ(f.c().statusText(), QStringLiteral("Reconnecting to the service…"));
    EXPECT_TRUE(f.c().link().reconnectingByItself());

    // The service is down: each attempt fails and the waits grow 1, 2, 5, 10, 30, 30 s.
    f.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QLatin1String("/v1/auth/config"))
            return errorAnswer(503, QStringLiteral("SERVICE_RESTARTING"));
        return std::nullopt;
    };
    const auto attempts = [&] { return int(f.service.http->paths().count(QStringLiteral("GET /v1/auth/config"))); };
    int seen = attempts();
    // Each wait is checked from both sides: for 5000 there is no attempt at 4999 and exactly one
    // at 5000. The repeated 30000 shows that the ladder stays on its top step.
    for (qint64 wait : {1000, 2000, 5000, 10000, 30000, 30000}) {
        f.advance(wait - 1);
        EXPECT_EQ(attempts(), seen) << "too early for the wait of " << wait;
        f.advance(1);
        EXPECT_EQ(attempts(), seen + 1) << "the wait of " << wait;
        seen = attempts();
    }
    EXPECT_FALSE(f.c().link().linkError().isEmpty());
    f.service.override = {};
    // The service answers again, but the link learns of it at the next attempt, a further top-step
    // wait away. The counter and the error text are checked after the authenticated frame, not
    // after the mere opening of a socket.
    f.advance(30000);
    f.service.socket()->push(Json{{"type", "authenticated"}});
    f.settle();
    EXPECT_TRUE(f.c().link().isOnline());
    EXPECT_EQ(f.c().link().reconnectAttempts(), 0);
    EXPECT_TRUE(f.c().link().linkError().isEmpty());
}

TEST(Link, AuthenticationTimesOutAfterFiveSilentSeconds)
{
    ClientFixture f;
    // connect() completes without an authenticated answer, so the test can let the five seconds
    // run out: the socket is still there at 4999 ms and gone at 5000.
    fvtest::await(f.c().connect());
    f.advance(4999);
    EXPECT_NE(f.c().link().socket(), nullptr);
    f.advance(1);
    EXPECT_EQ(f.c().link().socket(), nullptr);
    EXPECT_EQ(f.c().statusText(), QStringLiteral("Not connected yet. Trying again…"));
    EXPECT_TRUE(f.c().link().reconnectScheduled());
}

TEST(Link, CloseCodesGiveTheirTextsAndReconnectOrNot)
{
    struct Case {
        const char* name;
        int code;
        QString reason;
        QString display;
        bool reconnects;
    };
    const QString replaced = QStringLiteral(
        "This desk went online in another Farolivent window or on another computer.");
    // Code and reason decide together. "Signed out", whatever its case and outer blanks, ends the
    // link for good with 1008 but not with 1000. Another 1008 reason reconnects as usual, and 4409
    // stops the link with an empty reason.
    const QList<Case> cases{
        {"signed out", 1008, QStringLiteral("  SIGNED OUT "), QStringLiteral("Signaling disconnected"), false},
        {"desk blocked", 1008, QStringLiteral("Desk blocked"), QStringLiteral("Signaling disconnected"), false},
        {"other 1008", 1008, QStringLiteral("Policy"), QStringLiteral("Reconnecting to the service…"), true},
        {"signed out needs 1008", 1000, QStringLiteral("Signed out"), QStringLiteral("Reconnecting to the service…"),
         true},
        {"restart", 1012, QStringLiteral("Service restarting"), QStringLiteral("Reconnecting to the service…"), true},
        {"replaced", 4409, QString(), replaced, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        f.service.accounts = QStringLiteral("optional");
        f.goOnline();
        f.service.socket()->serverClose(c.code, c.reason);
        f.settle();
        EXPECT_FALSE(f.c().link().isOnline());
        EXPECT_EQ(f.c().statusText(), c.display);
        EXPECT_EQ(f.c().link().reconnectScheduled(), c.reconnects);
        EXPECT_EQ(f.c().link().reconnectingByItself(), c.reconnects);
        if (c.code == 1008 && c.reason.trimmed().toLower() == QLatin1String("signed out")) {
            EXPECT_TRUE(f.c().accountState().signInRequired());
        }
        if (c.reason == QLatin1String("Desk blocked")) {
            EXPECT_EQ(f.c().noticeText(), blockedFallbackText());
        }
        if (c.code == 4409) {
            EXPECT_TRUE(f.c().link().replaced());
            // The argument true stands for an automatic connect, which must not take the desk
            // back, or two windows would keep pushing each other out. useItHere() is the
            // deliberate way: it opens the second socket.
            fvtest::await(f.c().connect(true));
            EXPECT_EQ(f.service.sockets.size(), 1) << "no automatic connect after a takeover";
            startDetached(f.c().useItHere());
            f.settle();
            EXPECT_EQ(f.service.sockets.size(), 2);
            f.service.socket()->push(Json{{"type", "authenticated"}});
            f.settle();
            EXPECT_TRUE(f.c().link().isOnline());
            EXPECT_FALSE(f.c().link().replaced());
        }
    }
}

TEST(Link, DeviceUnknownBeforeAuthenticationForgetsTheIdentity)
{
    ClientFixture f;
    fvtest::await(f.c().connect());
    ASSERT_TRUE(f.store.records.count(QStringLiteral("identity:http://127.0.0.1:8787")));
    // The close arrives before any authenticated frame. The stored record goes at once, and the
    // first reconnect wait of 1000 ms leads to a registration as a new device.
    f.service.socket()->serverClose(1008, QStringLiteral("DEVICE_UNKNOWN"));
    f.settle();
    EXPECT_FALSE(f.store.records.count(QStringLiteral("identity:http://127.0.0.1:8787")));
    f.advance(1000);
    EXPECT_EQ(f.c().noticeText(), QStringLiteral("This device was registered again, so its Farolivent ID changed."));
    const auto& reg = f.service.http->requests;
    // Searched from the end, because the registration of the first connect is in the list too and
    // would also lack a deviceId.
    const auto last = std::find_if(reg.rbegin(), reg.rend(),
                                   [](const Recorded& r) { return r.path == QLatin1String("/v1/devices/register"); });
    EXPECT_FALSE(last->body.contains("deviceId"));
}

TEST(Link, GoingOfflineIsRememberedAndAnOldSocketNeverDisturbsANewOne)
{
    ClientFixture f;
    f.goOnline();
    MemorySocket* first = f.service.socket();
    // Unlike goOffline(), this disconnect still leads to a reconnect, so a second socket exists
    // after the first wait of 1000 ms.
    fvtest::await(f.c().disconnect(QStringLiteral("Signaling timed out")));
    f.advance(1000);
    ASSERT_EQ(f.service.sockets.size(), 2);
    f.service.socket()->push(Json{{"type", "authenticated"}});
    f.settle();
    const int generation = f.c().link().generation();
    // The test still holds the replaced socket and lets it close and deliver an error late. An
    // unchanged generation and the absent "old" notice show that neither event reached the current
    // link.
    first->serverClose(1000, QString());
    first->push(Json{{"type", "error"}, {"error", Json{{"code", "X"}, {"message", "old"}}}});
    f.settle();
    EXPECT_TRUE(f.c().link().isOnline());
    EXPECT_EQ(f.c().link().generation(), generation);
    EXPECT_NE(f.c().noticeText(), QStringLiteral("old"));

    // The argument true makes the choice persistent: it is written to offlineChosen, and no
    // reconnect is scheduled against the user's wish.
    fvtest::await(f.c().goOffline(true));
    EXPECT_FALSE(f.c().link().isOnline());
    EXPECT_EQ(f.c().statusText(), QStringLiteral("Offline"));
    EXPECT_FALSE(f.c().link().reconnectScheduled());
    EXPECT_EQ(f.prefs.getBool(QStringLiteral("offlineChosen")), true);
    EXPECT_FALSE(f.c().link().reconnectingByItself());
    // A manual connect clears the choice.
    fvtest::await(f.c().connect());
    EXPECT_EQ(f.prefs.getBool(QStringLiteral("offlineChosen")), false);
}

TEST(Link, FramesThatAreNotJsonObjectsBecomeANoticeAndReArmTheWatchdog)
{
    ClientFixture f;
    f.goOnline();
    MemorySocket* s = f.service.socket();
    f.advance(20000);
    Q_EMIT s->binaryReceived(QByteArray("\x01\x02", 2));
    f.settle();
    EXPECT_FALSE(f.c().noticeText().isEmpty());
    f.c().dismissNotice();
    // Valid JSON is not sufficient: an array and a bare string are refused like broken text.
    // Dismissing the notice after each frame proves that the next frame raised its own.
    for (const QString& text : {QStringLiteral("[1,2]"), QStringLiteral("{broken"), QStringLiteral("\"text\"")}) {
        s->pushText(text);
        f.settle();
        EXPECT_FALSE(f.c().noticeText().isEmpty()) << text.toStdString();
        f.c().dismissNotice();
    }
    // 20000 ms before the bad frames and 20000 after them make 40000, more than the 30 s limit.
    // The link can only be up if those frames counted as signs of life.
    f.advance(20000);
    EXPECT_TRUE(f.c().link().isOnline()) << "every frame, even a broken one, re-arms the watchdog";
}

TEST(Link, SignalFramesAreDroppedWhileThePartnerIsAwayButHeartbeatsAreNot)
{
    ClientFixture f;
    f.goOnline();
    MemorySocket* s = f.service.socket();
    // This desk is the controller and the other one the host, which is why the absent partner
    // below is named "host".
    fvtest::enterSession(f.c(),
                         Json{{"id", "s"},
                              {"state", "connected"},
                              {"hostDeviceId", "other-desk"},
                              {"controllerDeviceId", f.c().identity().deviceId().toStdString()}});
    fvtest::SessionBuilder::partnerAway(*f.c().session(), PartnerAway{QStringLiteral("host"), 0, 1});
    // Going online has already sent frames, so growth is measured from here. Two sends that add
    // one frame show that one was dropped, and the last entry tells which got through.
    const qsizetype before = s->sent.size();
    f.c().send(Json{{"type", "signal"}, {"sessionId", "s"}});
    f.c().send(Json{{"type", "heartbeat"}});
    ASSERT_EQ(s->sent.size(), before + 1);
    EXPECT_EQ(s->sent.back()["type"], "heartbeat");
}
