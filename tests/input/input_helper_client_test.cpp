/*
 * Runs InputHelperClient against a fake helper that logs its arguments and the requests it
 * receives, then compares the client's state and the outcome of its calls with that log. A test
 * sets the environment variables first, because a probe starts the helper that reads them. After
 * that it can queue replies with script() and send requests with echo(). The client's time limits
 * follow the manual clock, so a test reaches them by advancing it, while replies and process exits
 * come from the fake helper and have to be waited for.
 */
#include "input_test_support.h"
#include "media/input_helper_client.h"
#include "platform/clock.h"
#include "support/async_test.h"
#include "support/nested_json.h"
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::FakeHelperEnvironment;
using Json = nlohmann::ordered_json;

namespace {

// Member order matters: the client is built with the clock, so the clock must be constructed
// before it and destroyed after it. The environment comes first for the same reason, as it must be
// in place before a probe looks for the helper.
class HelperClientTest : public ::testing::Test {
protected:
    FakeHelperEnvironment env;
    ManualClock clock;
    InputHelperClient client{clock};
    int exits = 0;

    void SetUp() override
    {
        // Counts instead of setting a flag, so that a loss reported twice shows up as well as one
        // not reported.
        client.onExited = [this] { ++exits; };
    }
    // Also runs after tests that leave no helper running, so close() has to finish in that state
    // too.
    void TearDown() override { fvtest::await(client.close()); }

    void probe() { fvtest::await(client.probe()); }
    // Queues replies in the double for the next requests of `type`.
    void script(const char* type, Json specs)
    {
        // This is an ordinary request, so it needs a running helper. Waiting for its answer makes
        // sure the replies are queued before the test sends the request they are meant for.
        fvtest::await(client.call(QStringLiteral("script"), Json{{"replies", {{type, specs}}}}));
    }
    // Returns without waiting, so a test can move the clock or close the client while the request
    // is pending.
    std::shared_ptr<fvtest::Outcome> echo() { return fvtest::start(client.call(QStringLiteral("echo"))); }
    static bool finish(const std::shared_ptr<fvtest::Outcome>& o)
    {
        return fvtest::waitUntil([&] { return o->done; });
    }
};

// A successful reply whose whole line nests `depth` levels deep.
std::string deepReply(int depth)
{
    // The reply is sent as raw text, so it must carry the request's own id, which takes the place
    // of $ID. Otherwise the client could not match it to the call.
    return fvtest::nestedJson(R"("ok":true,"requestId":"$ID")", depth);
}

} // namespace

TEST_F(HelperClientTest, ProbeStartsTheHelperAndReadsItsCapabilities)
{
    // The list mixes one object with a number and a string. The entries that are not objects are
    // dropped and the rest of the answer still counts, which leaves one display.
    qputenv("FAKE_INPUT_HELPER_CAPABILITIES",
            R"({"supported":true,"consent":"portal","consented":false,"guard":"app","reason":null,
                "displays":[{"id":"0","name":"screen"},5,"x"]})");
    probe();
    EXPECT_TRUE(client.running());
    EXPECT_TRUE(client.supported);
    EXPECT_TRUE(client.consentIsPortal);
    EXPECT_FALSE(client.consented);
    EXPECT_EQ(client.guard, QStringLiteral("app"));
    // The helper gave null as its reason, so the client fills in its own text for the supported
    // case.
    EXPECT_EQ(client.reason, QStringLiteral("Native input available"));
    ASSERT_EQ(client.displays.size(), 1u);
    EXPECT_EQ(client.displays[0]["id"], "0");
    const QStringList log = env.log();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log[0], QStringLiteral("argv --stdio --protect-pid %1").arg(QCoreApplication::applicationPid()));
    // Requests are compared as text, so the order of the fields counts too. Ids are strings and
    // start at "1".
    EXPECT_EQ(log[1], QStringLiteral(R"({"requestId":"1","type":"capabilities"})"));
    // A guard that watches the App's window hears its state at once.
    EXPECT_EQ(log[2],
              QStringLiteral(R"({"requestId":"2","type":"host_window","pointerInside":false,"focused":false})"));
}

TEST_F(HelperClientTest, AnUnsupportedHelperGivesItsReason)
{
    qputenv("FAKE_INPUT_HELPER_CAPABILITIES", R"({"supported":false,"reason":"No X display","guard":"none"})");
    probe();
    EXPECT_FALSE(client.supported);
    EXPECT_EQ(client.reason, QStringLiteral("No X display"));
    // The new value takes effect because a probe replaces the running helper with a fresh one.
    qputenv("FAKE_INPUT_HELPER_CAPABILITIES", R"({"supported":false})");
    probe();
    EXPECT_EQ(client.reason, QStringLiteral("Native input unavailable"));
    EXPECT_TRUE(client.running()); // the caller decides whether to close it
}

TEST_F(HelperClientTest, AHelperThatCannotStartOrAnswersBadlyLeavesInputOff)
{
    const QString failed = QStringLiteral(
        "Keyboard and mouse control is unavailable: the input helper could not be started");
    {
        // This environment lives only in the inner block, so it is gone before the next one is set
        // up.
        FakeHelperEnvironment missing(QStringLiteral("/nonexistent/farolivent-input"));
        probe();
        EXPECT_FALSE(client.supported);
        EXPECT_FALSE(client.running());
        EXPECT_EQ(client.reason, failed);
    }
    FakeHelperEnvironment again;
    // Here the list itself has the wrong type, an object instead of an array. Unlike a bad entry
    // inside the list, this spoils the whole answer: the client stops the helper and gives the
    // same reason as for a failed start.
    qputenv("FAKE_INPUT_HELPER_CAPABILITIES", R"({"supported":true,"displays":{"id":"0"}})");
    probe();
    EXPECT_FALSE(client.supported);
    EXPECT_FALSE(client.running());
    EXPECT_EQ(client.reason, failed);
    // Neither failure goes through onExited; the caller learns of them from supported and reason.
    EXPECT_EQ(exits, 0);
}

TEST_F(HelperClientTest, RequestIdsKeepRisingAcrossHelpers)
{
    probe();
    probe();
    // With the default guard a probe sends no host_window request, so the two capabilities
    // requests take ids 1 and 2. The stop between them has the fixed id "shutdown" and uses up no
    // number.
    const QStringList caps = env.requests(QStringLiteral("capabilities"));
    ASSERT_EQ(caps.size(), 2);
    EXPECT_TRUE(caps[1].startsWith(QStringLiteral(R"({"requestId":"2",)")));
    // Each start stopped the helper before it.
    EXPECT_EQ(env.requests(QStringLiteral("stop")),
              QStringList{QStringLiteral(R"({"requestId":"shutdown","type":"stop"})")});
}

TEST_F(HelperClientTest, Replies)
{
    // One row: the reply the double gives, then what the call must yield. A success has a result
    // and an empty code; a failure has no result. The last field says whether the reply makes the
    // client stop the helper.
    struct Case {
        const char* name;
        Json spec;
        std::optional<Json> result;
        const char* code;
        const char* message;
        bool closes;
    };
    // The rows fall into two groups. A well-formed refusal fails just its own request, with
    // default code or text where the error lacks them, and the helper stays. A reply that breaks
    // the format closes the helper: no JSON, no object, a result that is no object, or more than
    // 64 levels of nesting. Hence 64 levels pass and 65 do not.
    const std::vector<Case> cases = {
        {"result", {{"result", {{"applied", true}}}}, Json{{"applied", true}}, "", "", false},
        {"no result", {{"raw", R"({"ok":true,"requestId":"$ID"})"}}, Json::object(), "", "", false},
        {"refusal",
         {{"error", {{"code", "STALE_EPOCH"}, {"message", "The permission epoch is no longer current"}}}},
         std::nullopt,
         "STALE_EPOCH",
         "The permission epoch is no longer current",
         false},
        {"refusal without error",
         {{"okFalse", true}},
         std::nullopt,
         "HELPER_ERROR",
         "The input helper refused the request",
         false},
        {"error without code", {{"error", {{"message", "nope"}}}}, std::nullopt, "HELPER_ERROR", "nope", false},
        {"error no object",
         {{"error", "bad"}},
         std::nullopt,
         "HELPER_ERROR",
         "The input helper refused the request",
         false},
        {"result no object", {{"result", 5}}, std::nullopt, "HELPER_CLOSED", "The input helper was closed", true},
        {"not JSON", {{"raw", "garbage"}}, std::nullopt, "HELPER_CLOSED", "The input helper was closed", true},
        {"an array", {{"raw", "[1]"}}, std::nullopt, "HELPER_CLOSED", "The input helper was closed", true},
        {"63 levels", {{"raw", deepReply(63)}}, Json::object(), "", "", false},
        {"64 levels", {{"raw", deepReply(64)}}, Json::object(), "", "", false},
        {"65 levels", {{"raw", deepReply(65)}}, std::nullopt, "HELPER_CLOSED", "The input helper was closed", true},
        {"100000 levels",
         {{"raw", deepReply(100000)}},
         std::nullopt,
         "HELPER_CLOSED",
         "The input helper was closed",
         true},
    };
    for (const auto& c : cases) {
        // Each row starts a new helper, so a row that closed the last one does not affect the
        // next.
        probe();
        ASSERT_TRUE(client.running()) << c.name;
        script("echo", Json::array({c.spec}));
        auto outcome = echo();
        ASSERT_TRUE(finish(outcome)) << c.name;
        EXPECT_EQ(outcome->result, c.result) << c.name;
        EXPECT_EQ(outcome->code, QString::fromLatin1(c.code)) << c.name;
        EXPECT_EQ(outcome->message, QString::fromUtf8(c.message)) << c.name;
        EXPECT_EQ(client.running(), !c.closes) << c.name;
    }
    EXPECT_EQ(exits, 0); // a helper the client stops itself never counts as lost
}

TEST_F(HelperClientTest, ALateReplyIsIgnored)
{
    probe();
    auto first = echo();
    // Nothing waits for the reply between echo() and these steps, so the request is still open
    // when its limit falls at 1999 + 1 = 2000 ms.
    clock.advance(1999);
    EXPECT_FALSE(first->done);
    clock.advance(1);
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->code, QStringLiteral("HELPER_TIMEOUT"));
    EXPECT_EQ(first->message, QStringLiteral("The input helper stopped responding"));
    // The first reply arrives now and finds no request; the next one gets its own.
    script("echo", Json::array({Json{{"result", {{"n", 2}}}}}));
    auto second = echo();
    ASSERT_TRUE(finish(second));
    // The value 2 was queued for the second request, so this also shows that the late first reply
    // was not taken for it.
    EXPECT_EQ(second->result, (Json{{"n", 2}}));
    EXPECT_TRUE(client.running());
}

TEST_F(HelperClientTest, AHelperThatExitsFailsItsRequestsAndIsReportedOnce)
{
    probe();
    script("echo", Json::array({Json{{"exit", 3}}}));
    auto outcome = echo();
    ASSERT_TRUE(finish(outcome));
    EXPECT_EQ(outcome->code, QStringLiteral("HELPER_CLOSED"));
    // The code is the same as when the client closes the helper itself; the message tells the two
    // apart.
    EXPECT_EQ(outcome->message, QStringLiteral("The input helper stopped"));
    // Gives a second report that may still be queued the chance to arrive before the count is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(client.running());
    EXPECT_FALSE(client.supported);
    auto after = echo();
    ASSERT_TRUE(finish(after));
    EXPECT_EQ(after->message, QStringLiteral("Keyboard and mouse control is not running"));
}

TEST_F(HelperClientTest, ACallMadeInAnswerToTheExitFailsAtOnceInsteadOfWaitingOnTheGoneHelper)
{
    probe();
    script("echo", Json::array({Json{{"exit", 3}}}));
    // The caller asks again as soon as its first call fails, as the host's input does when it
    // grants the helper again.
    std::optional<QString> again;
    // The lambda is a temporary that is gone after this statement while the coroutine runs on. It
    // therefore captures nothing and takes what it needs as reference parameters to locals of the
    // test.
    [](InputHelperClient& c, std::optional<QString>& out) -> QCoro::Task<void> {
        try {
            auto first = c.call(QStringLiteral("echo"));
            co_await std::move(first);
        } catch (const HelperError&) {
        }
        try {
            auto second = c.call(QStringLiteral("echo"));
            co_await std::move(second);
            out = QStringLiteral("answered");
        } catch (const HelperError& error) {
            // Both ways out set the value, so the wait below ends either way and the text shows
            // which one was taken.
            out = error.message;
        }
    }(client, again);
    ASSERT_TRUE(fvtest::waitUntil([&] { return again.has_value(); }));
    EXPECT_EQ(*again, QStringLiteral("Keyboard and mouse control is not running"));
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 1);
}

TEST_F(HelperClientTest, StoppingKillsAHelperThatIgnoresTheStopAfterTwoSeconds)
{
    qputenv("FAKE_INPUT_HELPER_IGNORE_STOP", "1");
    probe();
    // A request that gets no answer stays pending, so that close() has something to fail.
    script("echo", Json::array({Json{{"silent", true}}}));
    auto pending = echo();
    bool stopped = false;
    [](InputHelperClient& c, bool& flag) -> QCoro::Task<void> {
        co_await c.close();
        flag = true;
    }(client, stopped);
    // The clock has not moved yet: pending requests fail as soon as closing begins, not when the
    // helper is finally gone.
    ASSERT_TRUE(finish(pending));
    EXPECT_EQ(pending->message, QStringLiteral("The input helper was closed"));
    // Makes sure the helper has received the stop and is ignoring it before the two seconds are
    // run down.
    ASSERT_TRUE(fvtest::waitUntil([&] { return !env.requests(QStringLiteral("stop")).isEmpty(); }));
    EXPECT_FALSE(stopped);
    clock.advance(1999);
    EXPECT_FALSE(stopped);
    clock.advance(1);
    // The clock triggers the kill, but the end of the process still has to be waited for.
    EXPECT_TRUE(fvtest::waitUntil([&] { return stopped; }));
    EXPECT_EQ(exits, 0);
}

TEST_F(HelperClientTest, HostWindowReportsGoOnlyToAnAppGuardAndOnlyOnChange)
{
    probe(); // guard "none"
    // The first argument is the focus, the second the pointer. Without an app guard nothing is
    // sent, but the state is kept, and the next probe reports it.
    client.setHostWindow(true, false);
    EXPECT_TRUE(client.focused);
    qputenv("FAKE_INPUT_HELPER_CAPABILITIES", R"({"supported":true,"guard":"app"})");
    probe(); // reports focused true, pointer outside
    client.setHostWindow(true, false);
    client.setHostWindow(true, true);
    fvtest::await(client.call(QStringLiteral("echo"))); // replies come in order: the report went first
    const QStringList reports = env.requests(QStringLiteral("host_window"));
    // One report comes from the second probe and one from the pointer moving in. The call between
    // them repeated the known state and sent nothing.
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[0].endsWith(QStringLiteral(R"("pointerInside":false,"focused":true})")));
    EXPECT_TRUE(reports[1].endsWith(QStringLiteral(R"("pointerInside":true,"focused":true})")));
}

TEST_F(HelperClientTest, ConsentWaitsUpTo190Seconds)
{
    probe();
    // Turns the optional token into JSON so that the outcome can hold it; no token becomes null.
    auto token = [](InputHelperClient& c) -> QCoro::Task<Json> {
        auto t = co_await c.consent(QStringLiteral("old-token"));
        co_return t ? Json(t->toStdString()) : Json();
    };
    auto given = fvtest::start(token(client));
    ASSERT_TRUE(finish(given));
    EXPECT_EQ(given->result, Json("fake-token"));
    EXPECT_TRUE(client.consented);
    // The helper is given 180 s, while the client waits 190 s, so an answer at the helper's own
    // limit still arrives in time.
    EXPECT_TRUE(env.requests(QStringLiteral("consent"))[0].endsWith(
        QStringLiteral(R"("type":"consent","restoreToken":"old-token","timeoutMs":180000})")));

    script("consent", Json::array({Json{{"silent", true}}}));
    auto waiting = fvtest::start(token(client));
    clock.advance(189'999);
    EXPECT_FALSE(waiting->done);
    clock.advance(1);
    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(waiting->code, QStringLiteral("HELPER_TIMEOUT"));
}

TEST(HelperExecutable, EnvironmentFirstThenBesideTheProgram)
{
    qputenv("FAROLIVENT_INPUT_HELPER", "/opt/x/helper");
    EXPECT_EQ(InputHelperClient::executable(), QStringLiteral("/opt/x/helper"));
    // The variable is read at each call, so removing it changes the very next answer.
    qunsetenv("FAROLIVENT_INPUT_HELPER");
    EXPECT_EQ(InputHelperClient::executable(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/farolivent-input"));
}
