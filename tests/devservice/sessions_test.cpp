// Sessions between two desks over real HTTP and WebSocket: request, consent, signals, permissions,
// ends, expiry, and the outage path with its resume claims.
#include "probe.h"

#include "support/async_test.h"

#include <gtest/gtest.h>

using namespace fvtest;
using fv::dev::DevService;

namespace {

// One more than the host registers: audio.listen is the entry that the service has to filter out.
const Json allEight = {"screen.view",    "input.control",   "chat",        "files.send", "files.receive",
                       "clipboard.read", "clipboard.write", "audio.listen"};

// Lets the tests step through expiry and grace periods with advanceTime() instead of waiting for
// them in real time.
fv::dev::DevServiceOptions manualClock()
{
    fv::dev::DevServiceOptions options;
    options.manualTime = true;
    return options;
}

// Runs one service and two registered desks for each test. SetUp() links both desks, so a test
// starts with host and controller online and no session between them.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(port, 0);
        host.connect();
        controller.connect();
    }
    // Posts from the controller to the host and returns the whole answer, so that refusals can be
    // checked as well. Use a new requestId for a new session, since a repeated one gives back the
    // earlier session.
    HttpResult request(const std::string& requestId = "req-1", const Json& capabilities = allEight)
    {
        return controller.api("POST", QStringLiteral("/v1/sessions"),
                              Json{{"targetPublicId", host.publicId.toStdString()},
                                   {"requestId", requestId},
                                   {"requestedCapabilities", capabilities}});
    }
    // A session accepted with the given grant; both desks have taken their frames.
    QString accepted(const Json& grant = {"screen.view", "chat"})
    {
        const QString id = str(request().json["sessionId"]);
        // Both desks get each announcement. Taking all four frames here keeps a later take() in
        // the test from finding an old one.
        host.take(QStringLiteral("session.requested"));
        controller.take(QStringLiteral("session.requested"));
        host.api("POST", QStringLiteral("/v1/sessions/%1/consent").arg(id),
                 Json{{"accept", true}, {"capabilities", grant}});
        host.take(QStringLiteral("session.accepted"));
        controller.take(QStringLiteral("session.accepted"));
        return id;
    }
    Json signal(const QString& id, const char* kind, const Json& payload)
    {
        return {{"type", "signal"}, {"sessionId", id.toStdString()}, {"kind", kind}, {"payload", payload}};
    }

    // The member order matters: the service must be constructed and started before the desks,
    // whose constructors register over HTTP. Destruction runs the other way, so the desks go
    // before the service they refer to.
    DevService service{manualClock()};
    quint16 port = service.start();
    // Lists its capabilities in another order than allEight, which lets a test see whose order the
    // session keeps.
    Desk host{service,
              QStringLiteral("Host desk"),
              {QStringLiteral("screen.view"), QStringLiteral("chat"), QStringLiteral("files.send"),
               QStringLiteral("files.receive"), QStringLiteral("clipboard.write"), QStringLiteral("clipboard.read"),
               QStringLiteral("input.control")}};
    Desk controller{service, QStringLiteral("Controller desk")};
};

// Takes one session through requested, accepted, connected and ended, with refused calls in
// between. Each step needs the state left by the one before, and permissionEpoch counts the
// grants: 0 on request, 1 after consent, 2 after the permission change.
TEST_F(Sessions, RequestConsentSignalPermissionsAndEndAsBothDesksSeeThem)
{
    const HttpResult posted = request();
    ASSERT_EQ(posted.status, 200);
    const QString id = str(posted.json["sessionId"]);

    const Json onHost = host.take(QStringLiteral("session.requested"));
    const Json onController = controller.take(QStringLiteral("session.requested"));
    // take() gives null when the wait runs out, and a const Json must be an object to be indexed
    // by key, so the test stops here before the reads below.
    ASSERT_TRUE(onHost.is_object());
    EXPECT_EQ(onHost, onController);
    const Json& s = onHost["session"];
    EXPECT_EQ(str(s["id"]), id);
    EXPECT_EQ(s["requestId"], "req-1");
    EXPECT_EQ(s["state"], "requested");
    EXPECT_EQ(s["mode"], "attended");
    EXPECT_EQ(str(s["hostDeviceId"]), host.deviceId);
    EXPECT_EQ(str(s["controllerDeviceId"]), controller.deviceId);
    EXPECT_EQ(str(s["hostPublicId"]), host.publicId);
    EXPECT_EQ(str(s["controllerPublicId"]), controller.publicId);
    EXPECT_EQ(s["hostName"], "Host desk");
    EXPECT_EQ(s["controllerName"], "Controller desk");
    // Of the eight requested, audio.listen falls out because the host did not register it. The
    // other seven keep the order of allEight, while requestedCapabilities below still shows all
    // eight.
    EXPECT_EQ(s["capabilities"],
              Json({"screen.view", "input.control", "chat", "files.send", "files.receive", "clipboard.read",
                    "clipboard.write"}))
        << "the requested ones the host registered, in requested order";
    EXPECT_EQ(s["requestedCapabilities"], allEight);
    EXPECT_EQ(s["permissionEpoch"], 0);
    const QDateTime created = QDateTime::fromString(str(s["createdAt"]), Qt::ISODateWithMs);
    // Compares the two timestamps with each other, so the check does not depend on where the
    // service's clock stands.
    EXPECT_EQ(created.secsTo(QDateTime::fromString(str(s["expiresAt"]), Qt::ISODateWithMs)), 60);

    EXPECT_EQ(str(request().json["sessionId"]), id) << "a repeated request ID names the same session";
    // The first announcement was taken above, so a frame here would mean the repeat was announced
    // again. The wait is short because none is expected.
    EXPECT_TRUE(host.take(QStringLiteral("session.requested"), 200).is_null());

    const QString consent = QStringLiteral("/v1/sessions/%1/consent").arg(id);
    // Neither this refusal nor the next one uses up the request: the valid consent after them
    // still gets 200.
    EXPECT_EQ(controller.api("POST", consent, Json{{"accept", true}, {"capabilities", allEight}}).code(),
              QStringLiteral("HOST_REQUIRED"));
    // "yes" is a string, and accept has to be a boolean.
    EXPECT_EQ(host.api("POST", consent, Json{{"accept", "yes"}}).code(), QStringLiteral("INVALID_REQUEST"));
    // The grant has an unknown name and a duplicate. What remains is chat, then screen.view: the
    // order of the grant, not of the request.
    ASSERT_EQ(
        host.api("POST", consent, Json{{"accept", true}, {"capabilities", {"chat", "screen.view", "made.up", "chat"}}})
            .status,
        200);
    const Json accepted = controller.take(QStringLiteral("session.accepted"));
    EXPECT_EQ(accepted, host.take(QStringLiteral("session.accepted")));
    EXPECT_EQ(accepted["session"]["state"], "accepted");
    EXPECT_EQ(accepted["session"]["capabilities"], Json({"chat", "screen.view"}));
    EXPECT_EQ(accepted["session"]["permissionEpoch"], 1);
    EXPECT_TRUE(accepted["session"].contains("acceptedAt"));
    // The session has left the requested state, so even the host cannot consent a second time.
    EXPECT_EQ(host.api("POST", consent, Json{{"accept", true}, {"capabilities", allEight}}).code(),
              QStringLiteral("SESSION_STATE"));

    const Json offer = {{"sdp", "v=0 offer"}, {"type", "offer"}};
    // Offers go from controller to host and answers go back. The payload must arrive unchanged.
    controller.send(signal(id, "offer", offer));
    const Json relayed = host.take(QStringLiteral("signal"));
    EXPECT_EQ(relayed["payload"], offer);
    EXPECT_EQ(relayed["kind"], "offer");
    EXPECT_EQ(str(relayed["sessionId"]), id);
    // The same offer from the host is refused. The error goes to the sender and carries the
    // session ID, so a desk can tell which session it concerns.
    host.send(signal(id, "offer", offer));
    const Json wrongRole = host.take(QStringLiteral("error"));
    EXPECT_EQ(wrongRole["error"]["code"], "SIGNAL_ROLE");
    EXPECT_EQ(str(wrongRole["sessionId"]), id);
    host.send(signal(id, "answer", {{"sdp", "v=0 answer"}, {"type", "answer"}}));
    EXPECT_EQ(controller.take(QStringLiteral("signal"))["kind"], "answer");
    const Json candidate = {
        {"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
    // Candidates, unlike offers and answers, are allowed from both sides. Each desk then takes the
    // one the other sent.
    host.send(signal(id, "candidate", candidate));
    controller.send(signal(id, "candidate", candidate));
    EXPECT_EQ(controller.take(QStringLiteral("signal"))["payload"], candidate);
    EXPECT_EQ(host.take(QStringLiteral("signal"))["payload"], candidate);
    controller.send(signal(QStringLiteral("no-such-session"), "candidate", candidate));
    EXPECT_EQ(controller.take(QStringLiteral("error"))["error"]["code"], "SESSION_NOT_FOUND");

    controller.send({{"type", "session.connected"}, {"sessionId", id.toStdString()}});
    // The test takes no frame in answer to session.connected, so it polls the service's own record
    // until the state changes.
    ASSERT_TRUE(waitUntil([&] { return (*service.session(id))["state"] == "connected"; }));
    EXPECT_TRUE(service.session(id)->contains("connectedAt"));
    // The controller may report the connection but not the authentication, which is left to the
    // host.
    controller.send({{"type", "session.authenticated"}, {"sessionId", id.toStdString()}});
    EXPECT_EQ(controller.take(QStringLiteral("error"))["error"]["code"], "HOST_REQUIRED");

    const QString permissions = QStringLiteral("/v1/sessions/%1/permissions").arg(id);
    EXPECT_EQ(controller.api("POST", permissions, Json{{"capabilities", allEight}}).code(),
              QStringLiteral("HOST_REQUIRED"));
    // The new list replaces the old grant instead of cutting it down: chat goes, and input.control
    // comes in although the consent did not include it. The unknown name is dropped as before.
    ASSERT_EQ(host.api("POST", permissions, Json{{"capabilities", {"screen.view", "input.control", "made.up"}}}).status,
              200);
    const Json narrowed = controller.take(QStringLiteral("session.permissions"));
    EXPECT_EQ(narrowed, host.take(QStringLiteral("session.permissions")));
    EXPECT_EQ(narrowed["capabilities"], Json({"screen.view", "input.control"}));
    EXPECT_EQ(narrowed["permissionEpoch"], 2);

    const QString end = QStringLiteral("/v1/sessions/%1/end").arg(id);
    // A reason in the wrong form is refused and leaves the session running, as the successful end
    // on the next line shows.
    EXPECT_EQ(controller.api("POST", end, Json{{"reason", "Not A Code"}}).code(), QStringLiteral("INVALID_REQUEST"));
    ASSERT_EQ(controller.api("POST", end, Json{{"reason", "controller_stopped"}}).status, 200);
    const Json ended = host.take(QStringLiteral("session.ended"));
    EXPECT_EQ(ended, controller.take(QStringLiteral("session.ended")));
    EXPECT_EQ(ended["reason"], "controller_stopped");
    // The request names just the reason; the service works out the role from the desk that called.
    EXPECT_EQ(ended["endedBy"], "controller");
    EXPECT_EQ(host.api("POST", end, Json{{"reason", "host_stopped"}}).code(), QStringLiteral("SESSION_STATE"))
        << "the first end wins";

    const Json history = host.api("GET", QStringLiteral("/v1/sessions")).json["sessions"];
    // One entry, since the repeated req-1 made no second session. Ended sessions stay in the list
    // with their reason and end time.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["state"], "ended");
    EXPECT_EQ(history[0]["reason"], "controller_stopped");
    EXPECT_TRUE(history[0].contains("endedAt"));
}

// Goes through the ways a request can fail, first by the host's own decision and then by the
// service. Each refusal has its own error code, which is what the checks tell apart.
TEST_F(Sessions, DeclineAndRefusedRequests)
{
    const QString id = str(request().json["sessionId"]);
    ASSERT_EQ(host.api("POST", QStringLiteral("/v1/sessions/%1/consent").arg(id),
                       Json{{"accept", false}, {"capabilities", Json::array()}})
                  .status,
              200);
    // A decline arrives as session.rejected, not session.ended. The untaken session.requested
    // frames do not matter, because take() picks by type.
    const Json rejected = controller.take(QStringLiteral("session.rejected"));
    EXPECT_EQ(rejected["reason"], "host_rejected");
    EXPECT_EQ(rejected["endedBy"], "host");
    EXPECT_EQ(host.take(QStringLiteral("session.rejected")), rejected);

    // Online and sharing chat with the request, but without screen.view, which is enough for the
    // service to refuse.
    Desk blind(service, QStringLiteral("Blind"), {QStringLiteral("chat")});
    blind.connect();
    const HttpResult noScreen = controller.api("POST", QStringLiteral("/v1/sessions"),
                                               Json{{"targetPublicId", blind.publicId.toStdString()},
                                                    {"requestId", "r2"},
                                                    {"requestedCapabilities", allEight}});
    EXPECT_EQ(noScreen.status, 409);
    EXPECT_EQ(noScreen.code(), QStringLiteral("CAPABILITY_UNAVAILABLE"));

    const HttpResult self = controller.api("POST", QStringLiteral("/v1/sessions"),
                                           Json{{"targetPublicId", controller.publicId.toStdString()},
                                                {"requestId", "r3"},
                                                {"requestedCapabilities", allEight}});
    EXPECT_EQ(self.code(), QStringLiteral("INVALID_REQUEST"));

    // After req-1 and r4 this is the controller's third request to the same host, and r5 is told
    // to wait 60 seconds. The answer to r4 is not checked here.
    request("r4");
    const HttpResult again = request("r5");
    EXPECT_EQ(again.status, 429);
    EXPECT_EQ(again.code(), QStringLiteral("RATE_LIMITED"));
    EXPECT_EQ(again.retryAfter, "60");

    // This desk is online but did not register for unattended use. The code differs from the one
    // for r2, although the same capability is lacking.
    const HttpResult unattended = controller.api("POST", QStringLiteral("/v1/sessions"),
                                                 Json{{"targetPublicId", blind.publicId.toStdString()},
                                                      {"requestId", "r6"},
                                                      {"requestedCapabilities", allEight},
                                                      {"mode", "unattended"}});
    EXPECT_EQ(unattended.code(), QStringLiteral("TARGET_UNAVAILABLE"));
}

// The caller gets a refusal, and the target finds the attempt in its next `authenticated` answer.
TEST_F(Sessions, AnOfflineTargetIsRecordedAsAMissedRequest)
{
    // The constructor registers the desk but opens no link, so it has a public ID and is still
    // offline.
    Desk sleeper(service, QStringLiteral("Sleeper"));
    const HttpResult offline = controller.api("POST", QStringLiteral("/v1/sessions"),
                                              Json{{"targetPublicId", sleeper.publicId.toStdString()},
                                                   {"requestId", "r1"},
                                                   {"requestedCapabilities", allEight}});
    EXPECT_EQ(offline.status, 404);
    EXPECT_EQ(offline.code(), QStringLiteral("TARGET_UNAVAILABLE"));
    // The code alone does not tell an offline desk from an unknown ID, which gets the same one
    // below. The cause says that the attempt was noted.
    EXPECT_EQ(offline.cause(), QStringLiteral("offline_notified"));
    const HttpResult unknown = controller.api(
        "POST", QStringLiteral("/v1/sessions"),
        Json{{"targetPublicId", "000000001"}, {"requestId", "r2"}, {"requestedCapabilities", allEight}});
    EXPECT_EQ(unknown.code(), QStringLiteral("TARGET_UNAVAILABLE"));

    const Json missed = sleeper.connect()["missed"];
    // Just the request to this desk counts; the one to the unknown ID left nothing here.
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0]["controllerName"], "Controller desk");
    EXPECT_EQ(str(missed[0]["controllerPublicId"]), controller.publicId);
    EXPECT_EQ(missed[0]["mode"], "attended");
    EXPECT_TRUE(QDateTime::fromString(str(missed[0]["at"]), Qt::ISODateWithMs).isValid());

    EXPECT_EQ(sleeper.api("DELETE", QStringLiteral("/v1/devices/me/missed")).status, 204);
    // The list comes with the `authenticated` answer, so the desk has to link again to see the
    // effect of the delete. An empty list is sent as [] and not left out.
    sleeper.dropLink();
    EXPECT_EQ(sleeper.connect()["missed"], Json::array());
}

// Checks both sides of the limit: still pending at 59,000 ms, ended once another 1,000 ms makes
// 60,000.
TEST_F(Sessions, APendingRequestExpiresAfterSixtySeconds)
{
    const QString first = str(request("r1").json["sessionId"]);
    service.advanceTime(59'000);
    // These 100 ms are real time for a frame to arrive; they do not move the service's manual
    // clock.
    EXPECT_TRUE(host.take(QStringLiteral("session.ended"), 100).is_null());
    service.advanceTime(1'000);
    const Json ended = host.take(QStringLiteral("session.ended"));
    EXPECT_EQ(str(ended["sessionId"]), first);
    EXPECT_EQ(ended["reason"], "request_timeout");
    // Neither desk ended the session, so there is no role to name.
    EXPECT_FALSE(ended.contains("endedBy"));
    EXPECT_EQ(controller.take(QStringLiteral("session.ended")), ended);

    const QString second = str(request("r2").json["sessionId"]);
    // Ends a pending request without moving the clock. The second call returns false because the
    // session is no longer pending.
    EXPECT_TRUE(service.expireRequest(second));
    EXPECT_EQ(str(controller.take(QStringLiteral("session.ended"))["sessionId"]), second);
    EXPECT_FALSE(service.expireRequest(second));
}

// Covers both outcomes of a lost link: the controller comes back in time, then the host stays away
// too long.
TEST_F(Sessions, AParticipantThatDropsIsAwayAndResumesWithinTheGrace)
{
    const QString id = accepted();
    controller.dropLink();
    const Json away = host.take(QStringLiteral("session.peer"));
    EXPECT_EQ(str(away["sessionId"]), id);
    EXPECT_EQ(away["role"], "controller");
    EXPECT_EQ(away["state"], "away");
    EXPECT_EQ(away["graceSeconds"], 20);

    // While the controller is away, the signal is answered with an error to the sender.
    host.send(signal(id, "candidate", {{"candidate", "c"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}));
    const Json peerAway = host.take(QStringLiteral("error"));
    EXPECT_EQ(peerAway["error"]["code"], "PEER_AWAY");

    service.advanceTime(5'000);
    // The claim travels as an extra member of `authenticate`, 5 of the 20 seconds into the grace,
    // and the result comes back in `authenticated`.
    const Json hello = controller.connect({{"resume", id.toStdString()}});
    const Json& resume = hello["resume"];
    EXPECT_EQ(resume["resumed"], true);
    EXPECT_EQ(str(resume["sessionId"]), id);
    // The grant and its epoch outlive the lost link: still the two capabilities from accepted()
    // and epoch 1, so no new consent is needed.
    EXPECT_EQ(resume["session"]["capabilities"], Json({"screen.view", "chat"}));
    EXPECT_EQ(resume["session"]["permissionEpoch"], 1);
    EXPECT_EQ(resume["peerAway"], false);
    // The remaining grace is reported just when the partner is away, and the host has kept its
    // link.
    EXPECT_FALSE(resume.contains("peerGraceSeconds"));
    const Json back = host.take(QStringLiteral("session.peer"));
    EXPECT_EQ(back["role"], "controller");
    EXPECT_EQ(back["state"], "back");

    // Running out of grace ends the session for the partner; a late claim learns how it ended.
    host.dropLink();
    EXPECT_EQ(controller.take(QStringLiteral("session.peer"))["role"], "host");
    // The host's absence gets a full 20 seconds of its own; the 5 the controller used do not
    // count. 19,999 ms leaves the session alive, and 1 ms more ends it.
    service.advanceTime(19'999);
    EXPECT_TRUE(controller.take(QStringLiteral("session.ended"), 100).is_null());
    service.advanceTime(1);
    const Json ended = controller.take(QStringLiteral("session.ended"));
    EXPECT_EQ(ended["reason"], "peer_disconnected");
    // Names the side that did not return, although that desk sent no end request.
    EXPECT_EQ(ended["endedBy"], "host");
    const Json late = host.connect({{"resume", id.toStdString()}})["resume"];
    EXPECT_EQ(late["resumed"], false);
    EXPECT_EQ(str(late["sessionId"]), id);
    EXPECT_EQ(late["reason"], "peer_disconnected");
    EXPECT_EQ(late["endedBy"], "host");
}

// A restart cuts both links at once, so each side has to claim the session. An accepted session
// survives it and a request still pending does not.
TEST_F(Sessions, ARestartKeepsLiveSessionsInGraceForBothSides)
{
    const QString id = accepted();
    const QString pending = str(request("r-pending").json["sessionId"]);
    service.restart();
    // Both desks must have seen the old link close before they link again.
    ASSERT_TRUE(host.waitClosed());
    ASSERT_TRUE(controller.waitClosed());
    EXPECT_EQ((*service.session(pending))["reason"], "server_restart");

    service.advanceTime(3'000);
    const Json first = controller.connect({{"resume", id.toStdString()}, {"resumeMore", {"unknown-id"}}});
    EXPECT_EQ(first["resume"]["resumed"], true);
    EXPECT_EQ(first["resume"]["peerAway"], true);
    // The host's grace also began at the restart: 20 seconds less the 3 that have passed.
    EXPECT_EQ(first["resume"]["peerGraceSeconds"], 17);
    // Further sessions are claimed through resumeMore and answered one by one, so an unknown ID
    // fails alone and the main claim still succeeds.
    ASSERT_EQ(first["resumeMore"].size(), 1u);
    EXPECT_EQ(first["resumeMore"][0]["resumed"], false);
    EXPECT_EQ(first["resumeMore"][0]["sessionId"], "unknown-id");

    const Json second = host.connect({{"resume", id.toStdString()}});
    EXPECT_EQ(second["resume"]["resumed"], true);
    EXPECT_EQ(second["resume"]["peerAway"], false);
    // The controller was itself cut off at the restart and got no "away" frame, so the first
    // session.peer it takes is already the return.
    EXPECT_EQ(controller.take(QStringLiteral("session.peer"))["state"], "back");
    EXPECT_TRUE(service.runOutGrace(id) == false) << "nobody is away any more";
}

// The unattended mode still goes through consent, after which the host reports the authentication
// and the service records the time.
TEST_F(Sessions, UnattendedSessionsRecordTheHostsAuthorisation)
{
    Desk unattendedHost(service, QStringLiteral("Server"),
                        {QStringLiteral("screen.view"), QStringLiteral("input.control")});
    // Desk's constructor cannot set the unattended flag, so the desk registers once more. Its
    // deviceId and token in the body identify it as the same desk.
    Json again = {{"name", "Server"},
                  {"platform", "linux"},
                  {"capabilities", {"screen.view", "input.control"}},
                  {"deviceId", unattendedHost.deviceId.toStdString()},
                  {"token", unattendedHost.token.toStdString()},
                  {"unattended", true}};
    ASSERT_EQ(call(service.endpoint(), "POST", QStringLiteral("/v1/devices/register"), again).status, 200);
    unattendedHost.connect();
    const QString id = str(controller
                               .api("POST", QStringLiteral("/v1/sessions"),
                                    Json{{"targetPublicId", unattendedHost.publicId.toStdString()},
                                         {"requestId", "u1"},
                                         {"requestedCapabilities", allEight},
                                         {"mode", "unattended"}})
                               .json["sessionId"]);
    EXPECT_EQ(unattendedHost.take(QStringLiteral("session.requested"))["session"]["mode"], "unattended");
    // Sent twice without change: refused before the consent, accepted after it. The session's
    // state alone makes the difference.
    const Json early = {{"type", "session.authenticated"}, {"sessionId", id.toStdString()}};
    unattendedHost.send(early);
    EXPECT_EQ(unattendedHost.take(QStringLiteral("error"))["error"]["code"], "SESSION_STATE");
    unattendedHost.api("POST", QStringLiteral("/v1/sessions/%1/consent").arg(id),
                       Json{{"accept", true}, {"capabilities", {"screen.view", "input.control"}}});
    unattendedHost.send(early);
    // Success is read from the service's record, as no frame is awaited for it. The wait also
    // gives an error time to arrive before the next check.
    ASSERT_TRUE(waitUntil([&] { return service.session(id)->contains("authenticatedAt"); }));
    // take() has already removed the first error, so one found here could only come from the
    // second send.
    EXPECT_TRUE(unattendedHost.nothingOf(QStringLiteral("error")));
}

// The minimum version stops a desk from requesting sessions but not from registering or linking,
// so it can still be told about the update.
TEST_F(Sessions, DesksBelowTheMinimumVersionAreToldToUpdate)
{
    service.setUpdatePolicy(QStringLiteral("1.1.0"), QStringLiteral("1.2.0"),
                            QStringLiteral("https://example.invalid/downloads"));
    Desk old(service, QStringLiteral("Old"));
    // link() reports version 1.0.3 by default, which is below the minimum of 1.1.0.
    const Json update = old.connect()["update"];
    EXPECT_EQ(update,
              Json({{"required", true},
                    {"minimumVersion", "1.1.0"},
                    {"latestVersion", "1.2.0"},
                    {"downloadUrl", "https://example.invalid/downloads"}}));
    const HttpResult refused = old.api(
        "POST", QStringLiteral("/v1/sessions"),
        Json{{"targetPublicId", host.publicId.toStdString()}, {"requestId", "v"}, {"requestedCapabilities", allEight}});
    EXPECT_EQ(refused.status, 426);
    EXPECT_EQ(refused.code(), QStringLiteral("UPDATE_REQUIRED"));
    EXPECT_EQ(refused.cause(), QStringLiteral("min_version"));
    Desk current(service, QStringLiteral("Current"));
    // A version equal to the minimum is enough, even though 1.2.0 is the latest: 1.1.0 gives
    // required false.
    EXPECT_EQ(current.connect({{"client", {{"version", "1.1.0"}}}})["update"]["required"], false);
}

} // namespace
