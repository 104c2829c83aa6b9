/*
 * Runs the host's input path against a scripted fake helper process and checks the requests the
 * helper logged. An input message first passes the gate in HostInput; HelperGrants then makes sure
 * the helper holds a current grant, and only after that is the event sent. Two epochs are in play:
 * the session's, which messages carry, and the helper's own, which rises with each grant. What the
 * host would tell others is collected by callbacks in `control`, `notices` and `controlOff`. Time
 * is manual, so rate limits and pauses end only when a test advances the clock.
 */
#include "input_test_support.h"
#include "media/helper_grants.h"
#include "media/host_input.h"
#include "platform/clock.h"
#include "platform/secure_store.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

class HostTest : public ::testing::Test {
protected:
    fvtest::FakeHelperEnvironment env;
    ManualClock clock;
    MemorySecureStore store;
    // Callbacks of both `host` and `grants` read this, so resetting it ends the session for both
    // at once.
    std::optional<QString> session = QStringLiteral("s1");
    // message() and the callback of `grants` read this, but the gate keeps its own value. A test
    // that changes it must also call `host.gate.grant()`.
    qint64 epoch = 1;
    std::vector<Json> control;
    QStringList notices;
    int controlOff = 0;
    InputHelperClient helper{clock};
    HostInput host{clock, {[this] { return session; }, [] {}, [this](const Json& m) { control.push_back(m); }}};
    HelperGrants grants{helper,
                        host,
                        store,
                        {
                            [this] { return session.has_value(); },
                            [this] { return session.has_value(); },
                            [this] { return epoch; },
                            [] { return std::optional<QString>(QStringLiteral("0")); },
                            [] { return true; },
                            [this]() -> QCoro::Task<void> {
                                ++controlOff;
                                co_return;
                            },
                            [this](const QString& n) { notices << n; },
                            {},
                        }};
    qint64 seq = 0;

    void SetUp() override
    {
        // Scripting goes through the helper itself, so the process must be up before a test calls
        // script().
        fvtest::await(helper.probe());
        ASSERT_TRUE(helper.supported);
        host.gate.grant(epoch, true);
    }
    void TearDown() override { fvtest::await(helper.close()); }

    // `sentEpoch` lets a test send a message from an earlier epoch. The sequence number rises with
    // every call, so no message built here counts as a repeat.
    Json message(Json event, std::optional<qint64> sentEpoch = std::nullopt)
    {
        return {{"v", 1},
                {"type", "input"},
                {"permissionEpoch", sentEpoch.value_or(epoch)},
                {"seq", ++seq},
                {"event", std::move(event)}};
    }
    // An error from the helper comes out of the await as an exception, which several tests catch.
    void handle(Json msg) { fvtest::await(host.handleInput(std::move(msg), QStringLiteral("s1"))); }
    void script(const char* type, Json specs)
    {
        // Each listed reply answers one request of that type, in order. Once they are used up, the
        // helper goes back to its normal answers.
        fvtest::await(helper.call(QStringLiteral("script"), Json{{"replies", {{type, specs}}}}));
    }
    static Json error(const char* code)
    {
        // For "WRONG_SESSION" the message is "WRONG_SESSION text", which makes it easy to find in
        // a notice.
        return {{"error", {{"code", code}, {"message", std::string(code) + " text"}}}};
    }
    // The type and helper epoch of every session request, in order: "grant 1", "input 1".
    QStringList sessionRequests() const
    {
        QStringList out;
        for (const auto& line : env.log()) {
            // These lines are not JSON and would make the parser throw.
            if (line.startsWith(QStringLiteral("argv")))
                continue;
            const Json r = Json::parse(line.toStdString());
            // Requests outside a session, such as capabilities, consent and script, carry no epoch
            // and are left out.
            if (r.contains("permissionEpoch"))
                out << QStringLiteral("%1 %2")
                           .arg(QString::fromStdString(r["type"].get<std::string>()))
                           .arg(r["permissionEpoch"].get<qint64>());
        }
        return out;
    }
    QStringList blockedReasons() const
    {
        QStringList out;
        for (const auto& m : control)
            out << QString::fromStdString(m["reason"].get<std::string>());
        return out;
    }
};

Json keyDown(const char* code)
{
    return {{"kind", "key_down"}, {"code", code}, {"key", "a"}};
}
Json keyUp(const char* code)
{
    return {{"kind", "key_up"}, {"code", code}, {"key", "a"}};
}

} // namespace

TEST_F(HostTest, GrantsRiseAndFollowTheSessionEpoch)
{
    // Each direct call makes a new grant with a higher epoch, even when one is in force. The
    // heartbeat that follows reuses grant 2.
    fvtest::await(grants.grantHelper());
    fvtest::await(grants.grantHelper());
    fvtest::await(grants.helperHeartbeat(QStringLiteral("s1")));
    // With a new session epoch the old grant no longer fits, so the next heartbeat is preceded by
    // grant 3.
    epoch = 2;
    host.gate.grant(epoch, true);
    fvtest::await(grants.helperHeartbeat(QStringLiteral("s1")));
    EXPECT_EQ(sessionRequests(),
              (QStringList{QStringLiteral("grant 1"), QStringLiteral("grant 2"), QStringLiteral("heartbeat 2"),
                           QStringLiteral("grant 3"), QStringLiteral("heartbeat 3")}));
    // Only the end of the line is compared, which leaves the start of the request open.
    EXPECT_TRUE(env.requests(QStringLiteral("grant"))[0].endsWith(
        QStringLiteral(R"("sessionId":"s1","permissionEpoch":1,"allowControl":true,"displayId":"0"})")));
    // This is the session epoch the grant was made for, not the helper's own, which is 3 by now.
    EXPECT_EQ(grants.grantedEpoch(), 2);
    // A heartbeat of another session sends nothing.
    fvtest::await(grants.helperHeartbeat(QStringLiteral("s0")));
    EXPECT_EQ(sessionRequests().size(), 5);
}

TEST_F(HostTest, AnAdmittedEventReachesTheHelperWithOnlyItsFields)
{
    // The unknown field "secret" must not be passed on; x and y stay as they were sent.
    handle(message({{"kind", "pointer_down"}, {"button", 0}, {"x", 1}, {"y", 0.5}, {"secret", "x"}}));
    const QStringList inputs = env.requests(QStringLiteral("input"));
    ASSERT_EQ(inputs.size(), 1);
    EXPECT_TRUE(inputs[0].endsWith(QStringLiteral(
        R"("sessionId":"s1","permissionEpoch":1,"seq":1,"event":{"kind":"pointer_down","button":0,"x":1,"y":0.5}})")));
    // Repeated or malformed messages go nowhere.
    handle({{"v", 1}, {"type", "input"}, {"permissionEpoch", 1}, {"seq", 1}, {"event", {{"kind", "release_all"}}}});
    // The epoch is a floating-point 1.0 where an integer is required. Here and in the next message
    // the sequence numbers 5 and 6 are new, so only the malformed part can be the reason.
    handle({{"v", 1}, {"type", "input"}, {"permissionEpoch", 1.0}, {"seq", 5}, {"event", {{"kind", "release_all"}}}});
    handle({{"v", 1}, {"type", "input"}, {"permissionEpoch", 1}, {"seq", 6}, {"event", {{"kind", "fly"}}}});
    EXPECT_EQ(env.requests(QStringLiteral("input")).size(), 1);
}

TEST_F(HostTest, ARecoverableRefusalIsGrantedAgainAndRepeatedOnce)
{
    // One refusal only: the repeated request finds the script used up and succeeds.
    script("input", Json::array({error("STALE_EPOCH")}));
    handle(message(keyDown("KeyA")));
    EXPECT_EQ(sessionRequests(),
              (QStringList{QStringLiteral("grant 1"), QStringLiteral("input 1"), QStringLiteral("grant 2"),
                           QStringLiteral("input 2")}));
    // Now the repeat is refused as well. There is no third attempt, and the error reaches the
    // caller.
    script("input", Json::array({error("STALE_EPOCH"), error("STALE_EPOCH")}));
    try {
        handle(message(keyUp("KeyA")));
        FAIL() << "the second refusal must reach the caller";
    } catch (const HelperError& e) {
        EXPECT_EQ(e.code, QStringLiteral("STALE_EPOCH"));
        EXPECT_TRUE(HelperGrants::ignoredFailure(std::current_exception()));
    }
}

TEST_F(HostTest, AWrongSessionAfterTheRegrantStopsRemoteControl)
{
    // The first refusal leads to a new grant and the second meets the repeated heartbeat, so the
    // error comes through.
    script("heartbeat", Json::array({error("WRONG_SESSION"), error("WRONG_SESSION")}));
    // Kept beyond the catch block because both the check and the text of the notice need the
    // exception later.
    std::exception_ptr failure;
    try {
        fvtest::await(grants.helperHeartbeat(QStringLiteral("s1")));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    // A stale epoch may be ignored, but a wrong session that outlasts a new grant may not.
    EXPECT_FALSE(HelperGrants::ignoredFailure(failure));
    // helperFailure() turns the exception into the wording that appears in the middle of the
    // notice.
    fvtest::await(grants.stopRemoteControl(grants.helperFailure(failure)));
    EXPECT_EQ(notices,
              QStringList{QStringLiteral(
                  "Remote keyboard and mouse were turned off: WRONG_SESSION text. Allow control again to retry.")});
    EXPECT_FALSE(host.gate.allowed);
    EXPECT_FALSE(helper.running());
    // -1 stands for no grant.
    EXPECT_EQ(grants.grantedEpoch(), -1);
    EXPECT_EQ(controlOff, 1);
    // Only while control is allowed.
    fvtest::await(grants.stopRemoteControl(QStringLiteral("again")));
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(HostTest, AHelperThatDiesTurnsControlOffAndAllowingAgainStartsANewOne)
{
    // The helper process exits with code 9 in place of an answer.
    script("input", Json::array({Json{{"exit", 9}}}));
    // The call may end with or without an exception, so there is no failure after it; if it
    // throws, the code must be this one.
    try {
        handle(message(keyDown("KeyA")));
    } catch (const HelperError& e) {
        EXPECT_EQ(e.code, QStringLiteral("HELPER_CLOSED"));
    }
    // The end of the process is noticed separately from the call, so the notice may come a little
    // later.
    ASSERT_TRUE(fvtest::waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices[0],
              QStringLiteral("Remote keyboard and mouse were turned off: the input helper stopped. Allow "
                             "control again to retry."));
    EXPECT_FALSE(host.gate.allowed);
    EXPECT_EQ(controlOff, 1);
    fvtest::await(helper.probe());
    EXPECT_TRUE(helper.running());
    // One request from SetUp and one from the probe just made: the log covers both helper
    // processes.
    EXPECT_EQ(env.requests(QStringLiteral("capabilities")).size(), 2);
}

TEST_F(HostTest, TheHelpersVerdictBecomesABlockedReason)
{
    struct Case {
        Json result;
        const char* reason;
    };
    // A null reason means that nothing may be reported. A blocked value the host does not know is
    // reported as host_app_window, while an ignored key and an empty result stay silent.
    const std::vector<Case> cases = {
        {{{"applied", false}, {"blocked", "secure_desktop"}}, "host_secure_desktop"},
        {{{"applied", false}, {"blocked", "elevated_window"}}, "host_elevated_window"},
        {{{"applied", false}, {"blocked", "secure_input"}}, "host_secure_input"},
        {{{"applied", false}, {"blocked", "host_app_window"}}, "host_app_window"},
        {{{"applied", false}, {"blocked", "something_new"}}, "host_app_window"},
        {{{"applied", false}, {"ignored", "unsupported_key"}}, nullptr},
        {Json::object(), nullptr},
    };
    for (const auto& c : cases) {
        control.clear();
        // Several cases share a reason. Without these 3 seconds the limit would swallow the later
        // reports.
        clock.advance(3000);
        script("input", Json::array({Json{{"result", c.result}}}));
        handle(message(keyDown("KeyA")));
        // The script held a single reply, so the release gets a normal answer. It also takes the
        // key off the record before the next case presses it again.
        handle(message(keyUp("KeyA")));
        EXPECT_EQ(blockedReasons(), c.reason ? QStringList{QString::fromLatin1(c.reason)} : QStringList())
            << c.result.dump();
    }
}

TEST_F(HostTest, BlockedAnswersAreRateLimitedAndTheOwnWindowMarkLasts5s)
{
    host.inputBlocked(QStringLiteral("host_busy"));
    // At 2999 ms the same reason is still held back; one millisecond later it is sent.
    clock.advance(2999);
    host.inputBlocked(QStringLiteral("host_busy"));
    EXPECT_EQ(blockedReasons(), QStringList{QStringLiteral("host_busy")});
    clock.advance(1);
    host.inputBlocked(QStringLiteral("host_busy"));
    EXPECT_EQ(blockedReasons().size(), 2);

    int changes = 0;
    QObject::connect(&host, &HostInput::changed, [&] { ++changes; });
    // This goes out at once although host_busy was sent at the same moment: the limit runs
    // separately for each reason.
    host.inputBlocked(QStringLiteral("host_app_window"));
    clock.advance(2000);
    host.inputBlocked(QStringLiteral("host_app_window")); // not sent again, but renews the mark
    EXPECT_EQ(blockedReasons().size(), 3);
    // The mark was renewed 2000 ms after it was first set, so it now lasts until 7000 ms. This is
    // 6999 ms.
    clock.advance(4999);
    EXPECT_TRUE(host.inputBlockedRecently());
    const int before = changes;
    clock.advance(1);
    EXPECT_FALSE(host.inputBlockedRecently());
    EXPECT_EQ(changes, before + 1); // the screens rebuild when the mark ends
    // Sets the mark afresh, so that the last check can only fail to find it because the session is
    // gone.
    host.inputBlocked(QStringLiteral("host_app_window"));
    session.reset();
    EXPECT_FALSE(host.inputBlockedRecently());
}

TEST_F(HostTest, AReleaseOfTheLastEpochStillPassesWhenItsPressWentOut)
{
    handle(message(keyDown("KeyA")));
    epoch = 2;
    host.gate.grant(2, true);
    // A press from the old epoch is refused, and its release two lines below has no sent press to
    // refer to. The release of KeyA does: without it the key would stay down on the host.
    handle(message(keyDown("KeyB"), 1));
    handle(message(keyUp("KeyA"), 1));
    handle(message(keyUp("KeyB"), 1));
    QStringList events;
    // Compares the events alone, since the helper's epoch and the sequence numbers do not matter
    // here.
    for (const auto& line : env.requests(QStringLiteral("input")))
        events << QString::fromStdString(Json::parse(line.toStdString())["event"].dump());
    EXPECT_EQ(events,
              (QStringList{QStringLiteral(R"({"kind":"key_down","code":"KeyA","key":"a"})"),
                           QStringLiteral(R"({"kind":"key_up","code":"KeyA","key":"a"})")}));
}

TEST_F(HostTest, InputWaitsOutAPromptOnTheHost)
{
    bool answered = false;
    // The coroutine takes references as parameters and captures nothing: the temporary lambda is
    // gone after this statement, while parameters live on in the coroutine. It runs at once up to
    // the sleep, so the pause is already in force on the next line.
    [](HostInput& h, Clock& c, bool& done) -> QCoro::Task<void> {
        co_await h.pauseRemoteInputWhile([&c]() -> QCoro::Task<void> { co_await c.sleep(1000); }, QStringLiteral("s1"));
        done = true;
    }(host, clock, answered);
    EXPECT_TRUE(host.remoteInputPaused());
    handle(message(keyDown("KeyA")));
    // The sender is told why nothing happens, and the press is withheld, not kept for later.
    EXPECT_EQ(blockedReasons(), QStringList{QStringLiteral("host_confirming")});
    EXPECT_TRUE(env.requests(QStringLiteral("input")).isEmpty());
    // Ends the sleep, which stands for the user answering the prompt, and with it the pause.
    clock.advance(1000);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(host.remoteInputPaused());
    // The withheld press's release is dropped; new input flows again.
    handle(message(keyUp("KeyA")));
    handle(message(keyDown("KeyB")));
    // Only the press of KeyB was sent.
    EXPECT_EQ(env.requests(QStringLiteral("input")).size(), 1);
}

TEST_F(HostTest, RevokingClearsTheGrantAndAFailedRevocationClosesTheHelper)
{
    fvtest::await(grants.grantHelper());
    fvtest::await(grants.revokeHelper());
    EXPECT_EQ(grants.grantedEpoch(), -1);
    // A successful revocation takes away the permission but leaves the process ready for another
    // grant.
    EXPECT_TRUE(helper.running());
    EXPECT_EQ(sessionRequests().back(), QStringLiteral("revoke 1"));
    // If the helper refuses to revoke, it might still accept input, so the process is ended.
    script("revoke", Json::array({error("WRONG_SESSION")}));
    fvtest::await(grants.revokeHelper());
    EXPECT_FALSE(helper.running());
    EXPECT_TRUE(notices.isEmpty()); // a helper the client closes itself is no failure
}

TEST_F(HostTest, APortalConsentComesBeforeTheFirstGrantAndItsTokenIsKept)
{
    // Must be set before the probe below, which reads the capabilities again; the probe in SetUp
    // saw the defaults.
    qputenv("FAKE_INPUT_HELPER_CAPABILITIES", R"({"supported":true,"consent":"portal","consented":false})");
    fvtest::await(helper.probe());
    QStringList hints;
    // One entry for each change: the hint appears while the dialog is open and is gone afterwards,
    // recorded as an empty string.
    QObject::connect(&grants, &HelperGrants::changed, [&] { hints << grants.portalHint().value_or(QString()); });
    fvtest::await(grants.grantHelper());
    EXPECT_EQ(hints.size(), 2);
    EXPECT_TRUE(hints[0].startsWith(QStringLiteral("In the system dialog choose your screen")));
    EXPECT_EQ(hints[1], QString());
    EXPECT_EQ(store.records[HelperGrants::portalTokenKey], QStringLiteral("fake-token"));
    // The store was empty, so this first request carries no restore token. It allows 180,000 ms,
    // three minutes, for the dialog.
    EXPECT_TRUE(
        env.requests(QStringLiteral("consent"))[0].endsWith(QStringLiteral(R"("type":"consent","timeoutMs":180000})")));
    fvtest::await(grants.grantHelper()); // consented: no second dialog
    EXPECT_EQ(env.requests(QStringLiteral("consent")).size(), 1);

    // The new probe reports "consented" as false again, so the next grant has to ask once more.
    fvtest::await(helper.probe());
    script("consent", Json::array({error("CONSENT_DENIED")}));
    try {
        fvtest::await(grants.grantHelper());
        FAIL();
    } catch (const HelperError&) {
        EXPECT_EQ(grants.helperFailure(std::current_exception()),
                  QStringLiteral("the system dialog did not allow remote interaction"));
    }
    // The token stored after the first consent goes along with the second request.
    EXPECT_TRUE(env.requests(QStringLiteral("consent"))[1].contains(QStringLiteral(R"("restoreToken":"fake-token")")));
    // The hint is removed after a refusal too, not only after a consent.
    EXPECT_EQ(grants.portalHint(), std::nullopt);
}

TEST_F(HostTest, AControlTargetIsADisplayTheHelperLists)
{
    qputenv("FAKE_INPUT_HELPER_CAPABILITIES", R"({"supported":true,"displays":[{"id":"0"},{"id":"1"}]})");
    EXPECT_EQ(fvtest::await(grants.controlTargetFor(QStringLiteral("1"))), QStringLiteral("1"));
    // Asking for the displays does not leave a helper process running.
    EXPECT_FALSE(helper.running());
    // The helper lists only "0" and "1", so "2" gives no target and no other display takes its
    // place.
    EXPECT_EQ(fvtest::await(grants.controlTargetFor(QStringLiteral("2"))), std::nullopt);
}
