// A session held through an outage of the service link: which losses hold, the lines and
// countdowns of the hold and of the partner's outage, the resume with the service's answer
// (permissions brought in line, or the end), and the end when the hold runs out. Two desks on
// fake services with their control channels joined in memory; time is a manual clock.
#include "platform/async.h"
#include "fakes.h"

#include "session/control_channel.h"
#include "session/session_hold.h"
#include "support/async_test.h"
#include "support/memory_rtc.h"
#include "support/session_builder.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

const QString kLostLine = QStringLiteral(
    "Lost the connection to the Farolivent service. The session continues while it reconnects.");
const QString kRestartLine = QStringLiteral("The Farolivent service is restarting. The session continues meanwhile.");
const QString kEnded = QStringLiteral("The connection to the service was lost, so the session ended.");

QStringList names(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* n : list)
        out << QString::fromLatin1(n);
    return out;
}

Json sessionFor(bool host, const char* mode = "attended")
{
    return Json{{"id", "s1"},
                {"state", "connected"},
                {"mode", mode},
                {"hostDeviceId", host ? "dev-1" : "other-desk"},
                {"controllerDeviceId", host ? "other-desk" : "dev-1"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"hostPublicId", "222333444"},
                {"capabilities", Json::array({"screen.view", "chat", "files.send"})},
                {"permissionEpoch", 3}};
}

// A host and a controller in session "s1" whose peer connection has connected, their control
// channels joined, both online with a grace of 20 s.
struct HeldPair {
    ClientFixture hostSide;
    ClientFixture controllerSide;

    HeldPair()
    {
        for (ClientFixture* f : {&hostSide, &controllerSide}) {
            f->goOnline();
            enterSession(f->c(), sessionFor(f == &hostSide));
            SessionBuilder::allow(*f->c().session(), names({"screen.view", "chat", "files.send"}));
            SessionBuilder::connected(*f->c().session(), std::nullopt);
            f->service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
                if (r.path == QLatin1String("/v1/sessions/s1/permissions"))
                    return jsonAnswer(200, Json{{"ok", true}});
                return std::nullopt;
            };
        }
        auto [a, b] = MemoryDataChannel::pair(QStringLiteral("control"), RtcDataChannelInit{});
        host().session()->controlChannel().take(a);
        controller().session()->controlChannel().take(b);
        settle();
    }
    void settle()
    {
        hostSide.settle();
        controllerSide.settle();
    }
    void advance(qint64 ms)
    {
        hostSide.advance(ms);
        controllerSide.advance(ms);
        settle();
    }
    Desk& host() { return hostSide.c(); }
    Desk& controller() { return controllerSide.c(); }
};

// The link of `f` closes with `code`; then, once a new socket is open, the claim it sent.
Json loseAndReconnect(ClientFixture& f, int code)
{
    MemorySocket* old = f.service.socket();
    old->serverClose(code, QString());
    f.settle();
    for (int i = 0; i < 20 && f.service.socket() == old; ++i)
        f.advance(500);
    if (f.service.socket() == old)
        return Json();
    for (const Json& frame : f.service.socket()->sent)
        if (frame.value("type", std::string()) == "authenticate")
            return frame;
    return Json();
}

Json resumedAnswer(const Json& session)
{
    return Json{{"sessionId", "s1"}, {"resumed", true}, {"session", session}};
}

void authenticated(ClientFixture& f, const Json& resume)
{
    Json frame{{"type", "authenticated"},
               {"features", Json::array({"session.resume", "session.multi"})},
               {"signalGraceSeconds", 20}};
    if (!resume.is_null())
        frame["resume"] = resume;
    f.service.socket()->push(frame);
    f.settle();
}

} // namespace

TEST(HoldTexts, LinesAndCountdowns)
{
    struct Case {
        const char* name;
        bool restarting;
        bool host;
        std::optional<qint64> remainingMs;
        std::optional<QString> line;
    };
    const QString sharing = QStringLiteral(" Sharing continues. Stop ends the session now.");
    const std::vector<Case> cases = {
        {"no hold", false, false, std::nullopt, std::nullopt},
        {"lost, far from the end", false, false, 15'000, kLostLine},
        {"restart", true, false, 15'000, kRestartLine},
        {"host, 9.2 s left", false, true, 9'200,
         kLostLine + sharing + QStringLiteral(" If the service isn't back in 10 s, the session ends.")},
        {"just above 10 s", false, false, 10'001, kLostLine},
        {"exactly 10 s", false, false, 10'000,
         kLostLine + QStringLiteral(" If the service isn't back in 10 s, the session ends.")},
        {"0.1 s", true, false, 100,
         kRestartLine + QStringLiteral(" If the service isn't back in 1 s, the session ends.")},
        {"past the deadline", false, false, -5, kLostLine},
    };
    for (const Case& c : cases)
        EXPECT_EQ(holdLineOf(c.restarting, c.host, c.remainingMs), c.line) << c.name;

    struct PartnerCase {
        const char* name;
        QString peer;
        std::optional<qint64> since;
        std::optional<qint64> until;
        std::optional<QString> line;
    };
    const qint64 now = 100'000;
    const QString away = QStringLiteral(
        "Studio lost its connection to the Farolivent service. The session continues while it reconnects.");
    const std::vector<PartnerCase> partner = {
        {"nothing away", QStringLiteral("Studio"), std::nullopt, std::nullopt, std::nullopt},
        {"away 2.9 s", QStringLiteral("Studio"), now - 2'900, now + 20'000, std::nullopt},
        {"away 3 s", QStringLiteral("Studio"), now - 3'000, now + 20'000, away},
        {"last 9.5 s", QStringLiteral("Studio"), now - 15'000, now + 9'500,
         away + QStringLiteral(" The session ends in 10 s if it isn't back.")},
        {"run out", QStringLiteral("Studio"), now - 25'000, now, away},
        {"only its own report", QStringLiteral("Studio"), now - 4'000, std::nullopt, away},
        {"no name", QString(), now - 4'000, std::nullopt,
         QStringLiteral("The other device lost its connection to the Farolivent service. The session continues while "
                        "it reconnects.")},
    };
    for (const PartnerCase& c : partner)
        EXPECT_EQ(partnerAwayLineOf(c.peer, c.since, c.until, now), c.line) << c.name;
}

// Only a live session whose peer connection ran is held, and never through a sign-out, block or
// takeover close; everything else ends with the link.
TEST(Hold, ALinkLossHoldsOnlyWhatMayBeHeld)
{
    struct Case {
        const char* name;
        int code;
        bool peerConnected;
        int grace;
        bool held;
    };
    const std::vector<Case> cases = {
        {"lost link", 1006, true, 20, true},
        {"restart", 1012, true, 20, true},
        {"policy close", 1008, true, 20, false},
        {"taken over", 4409, true, 20, false},
        {"peer never connected", 1006, false, 20, false},
        {"no grace offered", 1006, true, 0, false},
    };
    for (const Case& c : cases) {
        ClientFixture f;
        f.goOnline(Json{{"signalGraceSeconds", c.grace},
                        {"features", c.grace ? Json::array({"session.resume"}) : Json::array()}});
        enterSession(f.c(), sessionFor(false));
        if (c.peerConnected)
            SessionBuilder::connected(*f.c().session(), std::nullopt);
        f.service.socket()->serverClose(c.code, QString());
        f.settle();
        EXPECT_EQ(f.c().heldSession().has_value(), c.held) << c.name;
        if (c.held) {
            ASSERT_TRUE(f.c().session()) << c.name;
            EXPECT_EQ(f.c().statusText(), c.code == 1012 ? kRestartLine : kLostLine) << c.name;
        } else {
            EXPECT_TRUE(waitUntil(
                [&] {
                    f.settle();
                    return !f.c().session();
                },
                2000))
                << c.name;
        }
    }
}

// The restart announced in a frame before the close counts as a restart although the socket
// reports another code.
TEST(Hold, ARestartAnnouncedBeforeTheCloseIsTakenAsTheCloseCode)
{
    for (const bool announced : {true, false}) {
        ClientFixture f;
        f.goOnline();
        enterSession(f.c(), sessionFor(false));
        SessionBuilder::connected(*f.c().session(), std::nullopt);
        if (announced)
            f.service.socket()->push(Json{{"type", "service.closing"}, {"code", 1012}});
        f.service.socket()->serverClose(1002, QString());
        f.settle();
        ASSERT_TRUE(f.c().session());
        EXPECT_EQ(f.c().session()->serviceRestarting(), announced);
        EXPECT_EQ(f.c().statusText(), announced ? kRestartLine : kLostLine);
    }
}

// While held both sides show the lines; the claim goes out in `authenticate`; the answer
// resumes the session, the host's narrowing made meanwhile stands and is posted, and
// "Reconnected to the service." shows for 3 s.
TEST(Hold, BothSidesHoldAndResumeWithTheServicesAnswer)
{
    HeldPair p;
    const Json claim = loseAndReconnect(p.hostSide, 1006);
    ASSERT_TRUE(p.host().heldSession());
    EXPECT_EQ(claim.value("resume", Json()), "s1");
    EXPECT_EQ(p.host().session()->holdLine(),
              kLostLine + QStringLiteral(" Sharing continues. Stop ends the session now."));
    // The partner learns of it over the control channel and says so after 3 s.
    p.settle();
    EXPECT_TRUE(p.controller().session()->partnerLinkLost());
    EXPECT_FALSE(p.controller().session()->partnerAwayLine());
    p.advance(3'000);
    EXPECT_EQ(p.controller().session()->controllerStatusLine(),
              QStringLiteral(
                  "Studio lost its connection to the Farolivent service. The session continues while it reconnects."));

    // The host turns chat off while held: not posted yet, and widening is refused.
    auto narrowing = p.host().session()->setPermission(QStringLiteral("chat"), false);
    fvtest::await(std::move(narrowing), 2000);
    EXPECT_TRUE(p.host().session()->permissionsUnsynced());
    const auto postsBefore = p.hostSide.service.http->paths().count(QStringLiteral("/v1/sessions/s1/permissions"));

    Json service = sessionFor(true);
    service["permissionEpoch"] = 4;
    authenticated(p.hostSide, resumedAnswer(service));
    ASSERT_TRUE(p.host().session());
    EXPECT_FALSE(p.host().heldSession());
    EXPECT_EQ(p.host().session()->capabilities(), names({"screen.view", "files.send"}));
    EXPECT_EQ(p.host().session()->epoch(), 4);
    EXPECT_FALSE(p.host().session()->permissionsUnsynced());
    const QList<Recorded> posts = [&] {
        QList<Recorded> out;
        for (const Recorded& r : p.hostSide.service.http->requests)
            if (r.path == QLatin1String("/v1/sessions/s1/permissions"))
                out << r;
        return out;
    }();
    ASSERT_EQ(posts.size(), postsBefore + 1);
    EXPECT_EQ(posts.back().body.value("capabilities", Json()), Json::array({"screen.view", "files.send"}));
    EXPECT_TRUE(p.host().session()->reconnectedRecently());
    // "back" reaches the partner, whose line goes.
    p.settle();
    EXPECT_FALSE(p.controller().session()->partnerLinkLost());
    EXPECT_FALSE(p.controller().session()->partnerAwayLine());
    p.advance(3'000);
    EXPECT_FALSE(p.host().session()->reconnectedRecently());
}

// The controller's resume: an older epoch takes the service's list, the same epoch keeps only
// what both have, a newer one keeps its own; a resumed controller shows "Reconnected to the
// service." for 3 s.
TEST(Hold, AControllerResumesToTheServicesEpoch)
{
    struct Case {
        const char* name;
        int serviceEpoch;
        Json serviceCaps;
        QStringList after;
        int epochAfter;
    };
    const std::vector<Case> cases = {
        {"newer at the service", 7, Json::array({"screen.view", "input.control"}),
         names({"screen.view", "input.control"}), 7},
        {"same epoch", 3, Json::array({"screen.view", "input.control", "chat"}), names({"screen.view", "chat"}), 3},
        {"older at the service", 2, Json::array({"screen.view"}), names({"screen.view", "chat", "files.send"}), 3},
    };
    for (const Case& c : cases) {
        HeldPair p;
        loseAndReconnect(p.controllerSide, 1006);
        ASSERT_TRUE(p.controller().heldSession()) << c.name;
        Json service = sessionFor(false);
        service["permissionEpoch"] = c.serviceEpoch;
        service["capabilities"] = c.serviceCaps;
        authenticated(p.controllerSide, resumedAnswer(service));
        ASSERT_TRUE(p.controller().session()) << c.name;
        EXPECT_EQ(p.controller().session()->capabilities(), c.after) << c.name;
        EXPECT_EQ(p.controller().session()->epoch(), c.epochAfter) << c.name;
        EXPECT_EQ(p.controller().session()->controllerStatusLine(), QStringLiteral("Reconnected to the service."))
            << c.name;
        p.advance(3'000);
        EXPECT_NE(p.controller().session()->controllerStatusLine(), QStringLiteral("Reconnected to the service."))
            << c.name;
    }
}

// An answer that does not resume ends the session with a text; one that resumes another
// session's terms ends it as tampered.
TEST(Hold, AnAnswerThatDoesNotResumeEndsTheSessionWithAText)
{
    struct Case {
        const char* name;
        Json answer;
        QString shown;
    };
    Json otherMode = sessionFor(false, "unattended");
    const std::vector<Case> cases = {
        {"no answer", Json(), kEnded},
        {"not resumed", Json{{"sessionId", "s1"}, {"resumed", false}}, kEnded},
        {"another mode", resumedAnswer(otherMode),
         QStringLiteral("The service changed this session's details; it was ended for safety")},
        {"another session", resumedAnswer(Json{{"id", "s2"}, {"mode", "attended"}}),
         QStringLiteral("The service changed this session's details; it was ended for safety")},
        {"not a map", Json("resumed"), kEnded},
    };
    for (const Case& c : cases) {
        HeldPair p;
        loseAndReconnect(p.controllerSide, 1006);
        ASSERT_TRUE(p.controller().heldSession()) << c.name;
        authenticated(p.controllerSide, c.answer);
        EXPECT_TRUE(waitUntil(
            [&] {
                p.settle();
                return !p.controller().session();
            },
            2000))
            << c.name;
        EXPECT_EQ(p.controller().statusText(), c.shown) << c.name;
    }
}

// Past the deadline the held session ends, and says so while the link is still away.
TEST(Hold, AHoldThatRunsOutEndsTheSession)
{
    HeldPair p;
    p.controllerSide.service.autoReady = false;
    loseAndReconnect(p.controllerSide, 1006);
    ASSERT_TRUE(p.controller().heldSession());
    const qint64 left = *p.controller().session()->holdDeadlineMs() - p.controllerSide.clock.nowMs();
    EXPECT_GT(left, 10'000);
    EXPECT_LE(left, 20'000);
    p.controllerSide.advance(left - 9'500);
    EXPECT_EQ(p.controller().session()->controllerStatusLine(),
              kLostLine + QStringLiteral(" If the service isn't back in 10 s, the session ends."));
    p.controllerSide.advance(10'000);
    EXPECT_TRUE(waitUntil(
        [&] {
            p.settle();
            return !p.controller().session();
        },
        2000));
    EXPECT_EQ(p.controller().statusText(), kEnded + QStringLiteral(" Reconnecting…"));
}

// The service's word that the partner is away: the line after 3 s, its countdown in the last
// 10 s, gone when the partner is back.
TEST(Hold, ThePartnerAwayAsTheServiceSaysIt)
{
    HeldPair p;
    ClientFixture& f = p.controllerSide;
    f.service.socket()->push(
        Json{{"type", "session.peer"}, {"sessionId", "s1"}, {"role", "host"}, {"state", "away"}, {"graceSeconds", 25}});
    f.settle();
    EXPECT_FALSE(p.controller().session()->partnerAwayLine());
    f.advance(3'000);
    const QString away = QStringLiteral(
        "Studio lost its connection to the Farolivent service. The session continues while it reconnects.");
    EXPECT_EQ(p.controller().session()->partnerAwayLine(), away);
    // Any frame of the service keeps the link's watchdog quiet.
    f.service.socket()->push(Json{{"type", "heartbeat"}});
    f.advance(13'000);
    EXPECT_EQ(p.controller().session()->partnerAwayLine(),
              away + QStringLiteral(" The session ends in 9 s if it isn't back."));
    f.service.socket()->push(Json{{"type", "session.peer"}, {"sessionId", "s1"}, {"role", "host"}, {"state", "back"}});
    f.settle();
    EXPECT_FALSE(p.controller().session()->partnerAwayLine());
}

// A controller with a session of its own and two tabs with sessions to other hosts: a restart
// holds all three, `authenticate` claims the first and the others, and every answer resumes its
// own session.
TEST(Hold, TheHubAndItsTabsHoldAndResumeTogether)
{
    ClientFixture hubSide;
    hubSide.goOnline();
    SessionTab& first = hubSide.c().openSession();
    SessionTab& second = hubSide.c().openSession();
    const std::vector<std::pair<SessionTab*, std::string>> sessions = {
        {&hubSide.c().ownTab(), "s1"}, {&first, "s2"}, {&second, "s3"}};
    for (const auto& [desk, id] : sessions) {
        Json session = sessionFor(false);
        session["id"] = id;
        enterSession(*desk, session);
        SessionBuilder::connected(*desk->session(), std::nullopt);
    }

    const Json claim = loseAndReconnect(hubSide, 1012);
    for (const auto& [desk, id] : sessions) {
        ASSERT_TRUE(desk->session()->held()) << id;
        EXPECT_TRUE(desk->session()->serviceRestarting()) << id;
        EXPECT_EQ(desk->statusText(), kRestartLine) << id;
    }
    EXPECT_EQ(claim.value("resume", Json()), "s1");
    EXPECT_EQ(claim.value("resumeMore", Json()), Json::array({"s2", "s3"}));

    Json answers = Json::array();
    for (const char* id : {"s2", "s3"}) {
        Json session = sessionFor(false);
        session["id"] = id;
        Json answer = resumedAnswer(session);
        answer["sessionId"] = id;
        answers.push_back(answer);
    }
    Json frame{{"type", "authenticated"},
               {"features", Json::array({"session.resume", "session.multi"})},
               {"signalGraceSeconds", 20},
               {"resume", resumedAnswer(sessionFor(false))},
               {"resumeMore", answers}};
    hubSide.service.socket()->push(frame);
    hubSide.settle();
    for (const auto& [desk, id] : sessions) {
        ASSERT_TRUE(desk->session()) << id;
        EXPECT_EQ(desk->currentSessionId(), QString::fromStdString(id));
        EXPECT_FALSE(desk->session()->held()) << id;
        EXPECT_EQ(desk->session()->controllerStatusLine(), QStringLiteral("Reconnected to the service.")) << id;
    }
    EXPECT_TRUE(hubSide.c().heldSessions().isEmpty());
}
