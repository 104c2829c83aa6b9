// The service event dispatcher, the session model and ending a session, and start-up.
#include "fakes.h"

#include "service/api_error.h"
#include "support/memory_rtc.h"
#include "platform/async.h"
#include "platform/method_channel.h"
#include "support/async_test.h"
#include "support/session_builder.h"
#include "support/nested_json.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// With the defaults this desk, dev-1, is the controller. Tests that need it as the host pass
// "dev-1" and "other-desk" in that order. The map has no permissionEpoch, so that key can be left
// out of a valid session.
Json sessionMap(const char* state, const char* host = "other-desk", const char* controller = "dev-1",
                const char* mode = "attended")
{
    return Json{{"id", "s1"},
                {"state", state},
                {"mode", mode},
                {"hostDeviceId", host},
                {"controllerDeviceId", controller},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"hostPublicId", "222333444"},
                {"capabilities", Json::array({"screen.view", "chat"})}};
}

void takeSession(Desk& c, const Json& session)
{
    fvtest::enterSession(c, session);
}

// The "stop" messages sent on a control channel, as "stop <reason>".
QStringList stopsSent(const MemoryDataChannel& channel)
{
    // Each message is parsed as JSON, and a message without a type or reason reads as an empty
    // string, so other control messages are passed over without an error.
    QStringList out;
    for (const auto& message : channel.sent()) {
        const Json json = Json::parse(message.data.toStdString());
        if (json.value("type", "") == "stop")
            out << QStringLiteral("stop ") + QString::fromStdString(json.value("reason", ""));
    }
    return out;
}

// The method is part of the match, so only posted end reports of s1 are counted.
int endPosts(const FakeService& s)
{
    return int(s.http->paths().count(QStringLiteral("POST /v1/sessions/s1/end")));
}

} // namespace

TEST(Events, FramesOfOneClientAreHandledInOrderAndOldOnesAreSkippedAfterAReconnect)
{
    ClientFixture f;
    f.goOnline();
    // This desk hosts s1; each request for another session is declined with a request to the
    // service, which is held here until released.
    takeSession(f.c(), sessionMap("accepted", "dev-1", "other-desk"));
    // Each request reuses the same map under a new id. Since s1 is already running, a different id
    // is what makes the client decline it.
    const auto request = [](const char* id) {
        Json session = sessionMap("requested", "dev-1", "other-desk");
        session["id"] = id;
        return Json{{"type", "session.requested"}, {"session", session}};
    };
    // Collects the consent paths in the order they were sent. A request is recorded as soon as it
    // goes out, so a held one is listed too, which is how the test sees which frame is being
    // handled.
    const auto declines = [&f] {
        QStringList out;
        for (const auto& r : f.service.http->requests)
            if (r.path.endsWith(QLatin1String("/consent")))
                out << r.path;
        return out;
    };
    f.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path.endsWith(QLatin1String("/consent")))
            return jsonAnswer(200, Json{{"ok", true}});
        return std::nullopt;
    };
    // Holding answers before the frames are pushed keeps the decline of s2 open while s3 is
    // already queued behind it. Without the hold both would finish at once and the order would
    // prove little.
    f.service.http->hold = true;
    MemorySocket* s = f.service.socket();
    s->push(request("s2"));
    s->push(request("s3"));
    f.settle();
    EXPECT_EQ(declines(), QStringList({QStringLiteral("/v1/sessions/s2/consent")})) << "the second waits for the first";
    // The answer to s2 lets its handler finish, and only then does the chain move on to s3.
    f.service.http->release();
    f.settle();
    EXPECT_EQ(declines(),
              QStringList({QStringLiteral("/v1/sessions/s2/consent"), QStringLiteral("/v1/sessions/s3/consent")}));

    f.service.http->hold = true;
    s->push(request("s4"));
    s->push(request("s5"));
    f.settle();
    // At this point s4 is waiting for its answer and s5 is queued. Dropping the link makes s5 a
    // frame of an old link, while the handler of s4 has already sent its request.
    f.c().link().closeSocket(f.c().link().drop()); // the link was lost meanwhile
    f.service.http->release();
    f.settle();
    // The three are s2, s3 and s4; a fourth would mean that s5 was handled after its link had
    // gone.
    EXPECT_EQ(declines().size(), 3) << "the frame of the old link is skipped";
    EXPECT_EQ(declines().back(), QStringLiteral("/v1/sessions/s4/consent"));
}

TEST(Events, AFailingHandlerDoesNotBlockTheChain)
{
    ClientFixture f;
    f.goOnline();
    takeSession(f.c(), sessionMap("accepted"));
    MemorySocket* s = f.service.socket();
    // The payload should be a map, so the text makes the handler fail while s1 is the current
    // session.
    s->push(Json{{"type", "signal"}, {"sessionId", "s1"}, {"kind", "offer"}, {"payload", "not a map"}});
    f.settle();
    EXPECT_EQ(f.c().noticeText(), QStringLiteral("The partner's connection details are not a map."));
    EXPECT_FALSE(f.c().session()) << "a failed event ends the session";
    EXPECT_EQ(f.c().statusText(), QStringLiteral("The connection was lost"));
    // The next frame is handled.
    s->push(Json{{"type", "session.requested"}, {"session", sessionMap("requested", "dev-1", "other-desk")}});
    f.settle();
    // A handler that failed must not stop those queued after it: the same socket still delivers,
    // and since the old session was cleared, this desk can take the new request as its host.
    ASSERT_TRUE(f.c().session());
    EXPECT_TRUE(f.c().session()->pending());
}

TEST(Events, EndPostsTheReportBeforeTheStopMessage)
{
    ClientFixture f;
    f.goOnline();
    takeSession(f.c(), sessionMap("accepted"));
    auto [own, partner] = MemoryDataChannel::pair(QStringLiteral("control"));
    // The session gets one end of the in-memory pair, so whatever it sends on the control channel
    // can be read back from that end.
    f.c().session()->controlChannel().take(own);
    f.settle();
    QStringList order;
    // This runs when the report reaches the service and first notes the stops sent up to then. A
    // stop that went out too early would therefore stand before the report in the list.
    f.service.override = [&, channel = own](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path.endsWith(QLatin1String("/end")))
            order << stopsSent(*channel)
                  << QStringLiteral("report ") + QString::fromStdString(r.body["reason"].get<std::string>());
        return std::nullopt;
    };
    // For the controller of an accepted session the own code is controller_stopped; while the
    // request is pending it would be request_cancelled.
    fvtest::await(f.c().end(f.c().ownStopCode()));
    // Read again after the end has completed, so the stop message shows up behind the report.
    order << stopsSent(*own);
    EXPECT_EQ(order,
              QStringList({QStringLiteral("report controller_stopped"), QStringLiteral("stop controller_stopped")}));
    EXPECT_FALSE(f.c().session()) << "the session and its terms are gone";
}

TEST(Events, AReportThatTimesOutIsSavedAndSentOnceAfterTheNextAuthentication)
{
    ClientFixture f;
    f.goOnline();
    takeSession(f.c(), sessionMap("accepted"));
    f.service.http->hold = true;
    bool ended = false;
    // The client and the flag are passed as parameters, not captured. The lambda object is a
    // temporary that is gone once the coroutine first suspends, and captures would go with it,
    // while parameters are kept in the coroutine's own frame.
    startDetached([](Desk& c, bool& done) -> QCoro::Task<void> {
        auto ending = c.end(QStringLiteral("controller_stopped"));
        co_await std::move(ending);
        done = true;
    }(f.c(), ended));
    // The answer is held, so after 3000 ms the end gives up on it and keeps the report, with its
    // reason, to send later.
    f.advance(3000);
    ASSERT_TRUE(f.c().unsentEndReport().has_value());
    EXPECT_EQ(f.c().unsentEndReport()->reason, QStringLiteral("controller_stopped"));
    f.service.http->release();
    f.settle();
    EXPECT_TRUE(ended);

    fvtest::await(f.c().disconnect(QStringLiteral("Signaling timed out")));
    f.advance(1000);
    // Counted after the disconnect and the second that follows it, so the difference below covers
    // just what the authenticated frame sets off.
    const int before = endPosts(f.service);
    f.service.socket()->push(Json{{"type", "authenticated"}});
    f.settle();
    EXPECT_EQ(endPosts(f.service), before + 1);
    EXPECT_FALSE(f.c().unsentEndReport().has_value());
    // The saved report was cleared when it was sent, so a repeated authentication finds nothing to
    // post.
    f.service.socket()->push(Json{{"type", "authenticated"}});
    f.settle();
    EXPECT_EQ(endPosts(f.service), before + 1) << "sent once";
}

TEST(Events, AnEndDecidedByTheServiceIsNotPostedAgain)
{
    ClientFixture f;
    f.goOnline();
    takeSession(f.c(), sessionMap("accepted"));
    // The service names the end itself, so the client clears the session and notes the id as
    // confirmed. Posting a report would only tell the service what it has just said.
    f.service.socket()->push(
        Json{{"type", "session.ended"}, {"sessionId", "s1"}, {"reason", "host_stopped"}, {"endedBy", "host"}});
    f.settle();
    EXPECT_FALSE(f.c().session());
    EXPECT_EQ(endPosts(f.service), 0);
    EXPECT_TRUE(f.c().confirmedEndIds().contains(QStringLiteral("s1")));
    EXPECT_FALSE(f.c().statusText().isEmpty());

    // An end of a session that is not current is only recorded; the 65th pushes out the oldest.
    for (int i = 0; i < 64; ++i)
        f.service.socket()->push(Json{{"type", "session.ended"}, {"sessionId", "x" + std::to_string(i)}});
    f.settle();
    // The ids are s1 and x0 to x63, 65 in all. The set holds 64, so s1, as the oldest, has to go.
    EXPECT_EQ(f.c().confirmedEndIds().size(), 64);
    EXPECT_FALSE(f.c().confirmedEndIds().contains(QStringLiteral("s1")));
}

TEST(Events, AnAcceptedSessionThatDiffersFromTheRequestEndsAsTampered)
{
    // Each pass alters a single field of the accepted map, so a check that covered only one of the
    // two would fail in the other pass.
    for (const auto& [field, value] :
         {std::pair{"controllerDeviceId", "someone-else"}, std::pair{"mode", "unattended"}}) {
        SCOPED_TRACE(field);
        ClientFixture f;
        f.goOnline();
        takeSession(f.c(), sessionMap("requested"));
        Json accepted = sessionMap("accepted");
        accepted[field] = value;
        f.service.socket()->push(Json{{"type", "session.accepted"}, {"session", accepted}});
        f.settle();
        // The servers are fetched on the way to a peer connection, so a missing request shows that
        // the session was refused before that work began.
        EXPECT_FALSE(f.service.http->paths().contains(QStringLiteral("GET /v1/ice-servers?sessionId=s1")))
            << "no peer connection";
        EXPECT_FALSE(f.c().session());
        EXPECT_EQ(f.c().statusText(),
                  QStringLiteral("The service changed this session's details; it was ended for safety"));
        // The end report is third from last because two more requests follow it. Changing what the
        // client fetches after an end moves this position. QList::value gives a default entry when
        // the index is out of range, so a short list fails the comparison instead of asserting.
        EXPECT_EQ(f.service.http->requests.value(f.service.http->requests.size() - 3).body,
                  Json({{"reason", "controller_stopped"}}));
    }

    // Without a peer connection here: the test of the peer connection starts one on acceptance.
    ClientFixture g(true, nullptr, false);
    g.goOnline();
    takeSession(g.c(), sessionMap("requested", "dev-1", "other-desk"));
    // The host allows only screen.view although the map also offers chat. The acceptance lists
    // both again, and the result must stay the part that both the service and the host name.
    fvtest::SessionBuilder::allow(*g.c().session(), {QStringLiteral("screen.view")});
    g.service.socket()->push(
        Json{{"type", "session.accepted"}, {"session", sessionMap("accepted", "dev-1", "other-desk")}});
    g.settle();
    EXPECT_EQ(g.c().session()->capabilities(), QStringList({QStringLiteral("screen.view")}))
        << "the host keeps only what it allowed";
    EXPECT_EQ(g.c().statusText(), QStringLiteral("Establishing encrypted connection"));
}

TEST(Events, ErrorFrameFilters)
{
    // Each case pushes one error frame and compares the notice. An empty notice means that the
    // frame was dropped without telling the user.
    struct Case {
        const char* name;
        bool withSession;
        Json frame;
        QString notice;
    };
    // The same code can be dropped or shown depending on whether a session is current, as the two
    // SESSION_NOT_FOUND cases show. A frame without a message gets a fixed text, and outer spaces
    // are trimmed.
    const QList<Case> cases{
        {"late error of an old session", true,
         Json{{"sessionId", "old"}, {"error", Json{{"code", "X"}, {"message", "m"}}}}, QString()},
        {"not found without a session", false, Json{{"error", Json{{"code", "SESSION_NOT_FOUND"}, {"message", "m"}}}},
         QString()},
        {"not found with a session", true, Json{{"error", Json{{"code", "SESSION_NOT_FOUND"}, {"message", "gone"}}}},
         QStringLiteral("gone")},
        {"peer away", true, Json{{"sessionId", "s1"}, {"error", Json{{"code", "PEER_AWAY"}, {"message", "m"}}}},
         QString()},
        {"other code", false, Json{{"error", Json{{"code", "RATE_LIMITED"}, {"message", "Slow down"}}}},
         QStringLiteral("Slow down")},
        {"no message", false, Json{{"error", Json{{"code", "RATE_LIMITED"}}}}, QStringLiteral("Connection error")},
        {"blocked", false, Json{{"error", Json{{"code", "DEVICE_BLOCKED"}, {"message", " Blocked here "}}}},
         QStringLiteral("Blocked here")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case keeps a notice from one frame from being taken for the result
        // of the next.
        ClientFixture f;
        f.goOnline();
        if (c.withSession)
            takeSession(f.c(), sessionMap("accepted"));
        Json frame = c.frame;
        frame["type"] = "error";
        f.service.socket()->push(frame);
        f.settle();
        EXPECT_EQ(f.c().noticeText(), c.notice);
    }

    // The service's answer to a `session.authenticated` sent less than 60 s ago is dropped once.
    ClientFixture f;
    f.goOnline();
    takeSession(f.c(), sessionMap("accepted"));
    fvtest::sentAuthenticated(f.c(), QStringLiteral("s1"), f.clock.nowMs());
    // At 59000 ms the answer still falls inside the 60 s window, so the first error is dropped.
    f.clock.setWallMs(f.clock.nowMs() + 59000);
    f.service.socket()->push(
        Json{{"type", "error"}, {"sessionId", "s1"}, {"error", Json{{"code", "SESSION_STATE"}, {"message", "late"}}}});
    f.settle();
    EXPECT_TRUE(f.c().noticeText().isEmpty());
    // The clock has not moved since the dropped frame, so this one is shown because the first used
    // up the mark, not because the window ran out.
    f.service.socket()->push(
        Json{{"type", "error"}, {"sessionId", "s1"}, {"error", Json{{"code", "SESSION_STATE"}, {"message", "again"}}}});
    f.settle();
    EXPECT_EQ(f.c().noticeText(), QStringLiteral("again"));

    // Sign-in required raises the gate; an unknown device before online forgets the identity.
    ClientFixture g;
    g.service.accounts = QStringLiteral("optional");
    fvtest::await(g.c().connect());
    // The client has connected but not been authenticated, and in that state an unknown device
    // makes it delete the stored identity of this endpoint and note the new registration.
    g.service.socket()->push(Json{{"type", "error"}, {"error", Json{{"code", "DEVICE_UNKNOWN"}}}});
    g.settle();
    EXPECT_FALSE(g.store.records.count(QStringLiteral("identity:http://127.0.0.1:8787")));
    EXPECT_TRUE(g.c().identity().reRegistered());
    g.service.socket()->push(Json{{"type", "error"}, {"error", Json{{"code", "SIGN_IN_REQUIRED"}}}});
    g.settle();
    EXPECT_TRUE(g.c().accountState().signInRequired());
    EXPECT_TRUE(g.c().accountState().showSignIn());
}

TEST(Events, FramesThatCannotBeReadShowOneTextAndEndTheSession)
{
    const QString unreadable = QStringLiteral("The service returned an unreadable response");
    const QString slowDown = QStringLiteral("Slow down");
    // Only the members are given, without the outer braces, so that nestedJson can build the rest
    // of the object and its depth around them.
    const std::string error = R"("type":"error","error":{"code":"RATE_LIMITED","message":"Slow down"})";
    struct Case {
        std::string name;
        std::string frame;
        QString notice;
    };
    // The depth limit is 64 inclusive: 64 levels are still read and show the error's own message,
    // 65 are refused. The case with 100000 levels checks that very deep input gets the same short
    // text.
    const QList<Case> cases{
        {"63 levels", fvtest::nestedJson(error, 63), slowDown},
        {"64 levels", fvtest::nestedJson(error, 64), slowDown},
        {"65 levels", fvtest::nestedJson(error, 65), unreadable},
        {"100000 levels", fvtest::nestedJson(error, 100000), unreadable},
        {"not JSON", "{\"type\":", unreadable},
        {"not an object", "[1,2]", unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        f.goOnline();
        takeSession(f.c(), sessionMap("accepted"));
        // Sent as raw text because push takes a Json value, which could not carry broken syntax
        // such as the cut-off object.
        f.service.socket()->pushText(QString::fromStdString(c.frame));
        f.settle();
        // The parser's own wording never reaches the notice.
        EXPECT_EQ(f.c().noticeText(), c.notice);
        // A readable error frame shows its message without this check on the session; only frames
        // that cannot be read must end it.
        if (c.notice == unreadable) {
            EXPECT_FALSE(f.c().session()) << "an unreadable frame ends the session";
        }
        // The link goes on: the next frame is handled.
        f.service.socket()->push(Json{{"type", "error"}, {"error", Json{{"code", "X"}, {"message", "next"}}}});
        f.settle();
        EXPECT_EQ(f.c().noticeText(), QStringLiteral("next"));
    }
}

TEST(Events, SessionPeerAwayAndBack)
{
    ClientFixture f;
    f.goOnline(Json{{"signalGraceSeconds", 20}});
    takeSession(f.c(), sessionMap("accepted"));
    MemorySocket* s = f.service.socket();
    // This desk is the controller of s1, so the frame speaks of the desk itself and must not mark
    // the partner as away.
    s->push(Json{{"type", "session.peer"}, {"sessionId", "s1"}, {"role", "controller"}, {"state", "away"}});
    f.settle();
    EXPECT_FALSE(f.c().session()->partnerAway().has_value()) << "the own role is ignored";
    s->push(
        Json{{"type", "session.peer"}, {"sessionId", "s1"}, {"role", "host"}, {"state", "away"}, {"graceSeconds", 5}});
    f.settle();
    ASSERT_TRUE(f.c().session()->partnerAway().has_value());
    // The 5 s in the frame is not accepted, so the 20 s given by goOnline apply: from sinceMs to
    // untilMs is 20000 ms.
    EXPECT_EQ(f.c().session()->partnerAway()->untilMs - f.c().session()->partnerAway()->sinceMs, 20000)
        << "5 is no valid grace";
    // The return clears the whole away record, so no deadline from the absence is left on the
    // session.
    s->push(Json{{"type", "session.peer"}, {"sessionId", "s1"}, {"role", "host"}, {"state", "back"}});
    f.settle();
    EXPECT_FALSE(f.c().session()->partnerAway().has_value());
}

TEST(Events, SessionModelOfAnIdleAndAPendingClient)
{
    ClientFixture f;
    Desk& c = f.c();
    EXPECT_FALSE(c.host());
    EXPECT_FALSE(c.pending());
    EXPECT_FALSE(c.session()) << "no session before a request";
    // Without a session there is no name to show, so the role's general word stands in for it.
    EXPECT_EQ(c.peerName(), QStringLiteral("Host"));
    takeSession(c, sessionMap("requested"));
    EXPECT_FALSE(c.session()->canChat()) << "not while pending";
    // The map has no permissionEpoch, and a missing one reads as 0.
    EXPECT_EQ(c.session()->epoch(), 0);
    EXPECT_EQ(c.session()->viewerRole(), QStringLiteral("controller"));
    EXPECT_EQ(c.ownStopCode(), QStringLiteral("request_cancelled"));
    // The mode is compared with its case, so "Unattended" is not recognised and falls back to
    // attended.
    EXPECT_EQ(SessionRecord::modeOf(Json{{"mode", "Unattended"}}), QStringLiteral("attended"));
    SessionRecord record = SessionRecord::of(sessionMap("requested"));
    record.allowed = {QStringLiteral("chat")};
    // Only names the host allowed remain, and a repeated name is kept once: chat, input.control,
    // chat becomes chat.
    EXPECT_EQ(record.narrow(Json::array({"chat", "input.control", "chat"})), QStringList({QStringLiteral("chat")}));
    // A value that is not a list yields no capabilities at all, even if its text is an allowed
    // name.
    EXPECT_TRUE(record.narrow(Json("chat")).isEmpty());
    Json numeric = sessionMap("accepted");
    numeric["id"] = 1;
    // The ids are compared without conversion, so the text "1" and the number 1 are different
    // sessions.
    EXPECT_FALSE(SessionRecord::of(Json{{"id", "1"}}).matches(Json{{"id", 1}}));
}

TEST(Initialize, OfflineChoicePreferencesFailureAndTestMode)
{
    {
        ClientFixture f;
        // With this choice stored, start-up must finish without opening a socket, yet still load
        // the other preferences.
        f.prefs.setBool(QStringLiteral("offlineChosen"), true);
        f.prefs.setString(QStringLiteral("publicId"), QStringLiteral("123456789"));
        f.prefs.setString(QStringLiteral("publicIdEndpoint"), QStringLiteral("http://127.0.0.1:8787"));
        // This name is not a known quality mode, so the client falls back to auto instead of
        // keeping the stored text.
        f.prefs.setString(QStringLiteral("qualityMode"), QStringLiteral("turbo"));
        fvtest::await(f.c().initialize());
        f.settle();
        EXPECT_FALSE(f.c().initializing());
        EXPECT_EQ(f.c().statusText(), QStringLiteral("Offline"));
        EXPECT_TRUE(f.service.sockets.isEmpty());
        EXPECT_EQ(f.c().identity().publicId(), QStringLiteral("123456789"));
        EXPECT_EQ(f.c().currentQualityMode(), QStringLiteral("auto"));
        EXPECT_EQ(f.c().inputStatus(),
                  QStringLiteral("Keyboard and mouse control is unavailable: the input helper could not be started"));
    }
    {
        ClientFixture f;
        // When preferences cannot be read, the user gets a notice, but start-up still goes on to
        // the connection.
        f.prefs.failReads = true;
        QString noticeWhenReady;
        // The notice is caught while start-up runs, at the first change after initializing turns
        // false that has one. Reading it only at the end could miss a text that later steps
        // replace.
        QObject::connect(&f.c(), &Desk::changed, [&] {
            if (!f.c().initializing() && noticeWhenReady.isEmpty())
                noticeWhenReady = f.c().noticeText();
        });
        fvtest::await(f.c().initialize());
        f.settle();
        EXPECT_FALSE(noticeWhenReady.isEmpty());
        EXPECT_EQ(f.c().inputStatus(), QStringLiteral("Checking local input support"))
            << "stage 1 stopped before the probe";
        EXPECT_EQ(f.service.sockets.size(), 1) << "it still connects";
    }
    {
        // In this mode start-up completes without a single request or socket, so nothing is sent
        // to a service.
        ClientFixture f(false);
        fvtest::await(f.c().initialize());
        f.settle();
        EXPECT_FALSE(f.c().initializing());
        EXPECT_TRUE(f.service.http->requests.isEmpty());
        EXPECT_TRUE(f.service.sockets.isEmpty());
    }
}

TEST(Initialize, CaptureStoppedEndsTheSession)
{
    ClientFixture f;
    fvtest::await(f.c().initialize());
    f.settle();
    // Unlike the tests that call goOnline, this one goes through initialize, so the authentication
    // has to be pushed by hand before the session is taken.
    f.service.socket()->push(Json{{"type", "authenticated"}});
    f.settle();
    // This desk has to be the host here, since host_capture_ended is the reason of the side that
    // shares its screen.
    takeSession(f.c(), sessionMap("accepted", "dev-1", "other-desk"));
    fvtest::registeredAs(f.c(), QStringLiteral("dev-1"));
    // The call arrives over the shared capture channel as one from the platform would. Awaiting
    // its result covers the end as well, which is why no settle is needed before the checks.
    const MethodResult result = fvtest::await(
        MethodChannels::instance().channel(MethodChannels::capture)->invokeApp(QStringLiteral("captureStopped")));
    EXPECT_TRUE(result.isSuccess());
    EXPECT_FALSE(f.c().session());
    // The report is again third from last, with two requests after it.
    EXPECT_EQ(f.service.http->requests.value(f.service.http->requests.size() - 3).body,
              Json({{"reason", "host_capture_ended"}}));
}

TEST(Events, MalformedSessionsAreRefusedWhereTheyArriveAndTheLinkGoesOn)
{
    const QString badList = QStringLiteral("The service sent a session whose capabilities are not a list of names");
    const QString badEpoch = QStringLiteral("The service sent a session whose permission epoch is not a number");
    struct Case {
        const char* name;
        const char* type; // the frame that carries the broken map
        // An acceptance needs its request to have been taken first, while a broken request must be
        // refused with no session at all.
        bool inSession;   // the session was taken before the frame
        const char* key;
        Json value;
        QString notice;
    };
    const QList<Case> cases{
        {"a request whose capabilities are text", "session.requested", false, "capabilities", "screen.view", badList},
        {"a request whose capabilities hold a number", "session.requested", false, "capabilities",
         Json::array({"screen.view", 7}), badList},
        {"a request whose epoch is text", "session.requested", false, "permissionEpoch", "3", badEpoch},
        {"an acceptance whose capabilities are a map", "session.accepted", true, "capabilities", Json::object(),
         badList},
        {"an acceptance whose epoch is null", "session.accepted", true, "permissionEpoch", nullptr, badEpoch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        f.goOnline();
        Json session = sessionMap("requested", "dev-1", "other-desk");
        // The session is taken while the map is still well formed; the bad value goes in
        // afterwards, so the failure comes from the acceptance alone.
        if (c.inSession)
            takeSession(f.c(), session);
        // This replaces capabilities, which the map already has, but adds permissionEpoch, which
        // it does not.
        session[c.key] = c.value;
        f.service.socket()->push(Json{{"type", c.type}, {"session", session}});
        f.settle();
        EXPECT_EQ(f.c().noticeText(), c.notice);
        // Holds for both kinds: a broken request is never taken, and a broken acceptance ends the
        // session that was waiting for it.
        EXPECT_FALSE(f.c().session());
        // The client goes on: a well-formed request is taken next.
        f.service.socket()->push(
            Json{{"type", "session.requested"}, {"session", sessionMap("requested", "dev-1", "other-desk")}});
        f.settle();
        ASSERT_TRUE(f.c().session());
        EXPECT_EQ(f.c().session()->state().capabilities().wireNames(),
                  (QStringList{QStringLiteral("screen.view"), QStringLiteral("chat")}));
    }
}

TEST(Events, UnknownCapabilityNamesAreLeftOutWithoutFailingTheSession)
{
    ClientFixture f;
    f.goOnline();
    Json session = sessionMap("requested", "dev-1", "other-desk");
    // Unlike a number in the list, which refuses the whole session, an unknown name is just
    // skipped, and the known names keep their order.
    session["capabilities"] = Json::array({"screen.view", "teleport", "input.control"});
    f.service.socket()->push(Json{{"type", "session.requested"}, {"session", session}});
    f.settle();
    ASSERT_TRUE(f.c().session());
    EXPECT_EQ(f.c().session()->capabilities(),
              (QStringList{QStringLiteral("screen.view"), QStringLiteral("input.control")}));
    EXPECT_TRUE(f.c().noticeText().isEmpty());
}

TEST(Events, ABrokenSessionListIsRefusedAndTheLastGoodOneKept)
{
    // The list taken first; each broken answer below must leave it unchanged. One bad entry is
    // enough to refuse a whole answer, so no partial list is stored.
    const Json good = Json::array({Json{{"id", "s7"}, {"state", "ended"}}});
    const struct {
        const char* name;
        Json answer;
    } cases[] = {
        {"a number", 5},
        {"sessions that are not a list", Json{{"sessions", "s7"}}},
        {"an object without sessions", Json::object()},
        {"an entry that is not a map", Json::array({"s7"})},
        {"an entry without an id", Json::array({Json{{"state", "ended"}}})},
        {"an entry whose capabilities are text", Json::array({Json{{"id", "s8"}, {"capabilities", "chat"}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        Json answer = good;
        // The answer is captured by reference, so assigning it later changes the next reply. The
        // override has to be in place before goOnline, which already fetches the list.
        f.service.override = [&](const Recorded& r) -> std::optional<HttpAnswer> {
            if (r.path == QLatin1String("/v1/sessions") && r.method == QLatin1String("GET"))
                return jsonAnswer(200, answer);
            return std::nullopt;
        };
        f.goOnline();
        // Confirms that the good list was stored; without it the comparison after the refusal
        // would have nothing to stand on.
        ASSERT_EQ(f.c().lists().sessionHistory(), good);
        answer = c.answer;
        // A new `authenticated` fetches the lists again through the intake.
        f.service.socket()->push(Json{{"type", "authenticated"}});
        f.settle();
        EXPECT_EQ(f.c().noticeText(), QStringLiteral("The service sent a session list that cannot be read"));
        EXPECT_EQ(f.c().lists().sessionHistory(), good);
        // Unlike an unreadable frame, which ends a session, a bad list only raises a notice, and
        // the client stays online.
        EXPECT_TRUE(f.c().link().isOnline());
    }
}
