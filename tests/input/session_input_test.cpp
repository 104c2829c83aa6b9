// Remote input between two clients in one session: the controller's events and typing travel
// the control channel to the host, whose gate, queue and grants hand them to the input
// helper (the test double); withdrawing control, refusals and a lost helper act on both sides.
#include "input_test_support.h"
#include "session_pair.h"

#include "desk/desk.h"
#include "text/protocol_texts.h"
#include "platform/async.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

class SessionInput : public ::testing::Test {
protected:
    FakeHelperEnvironment env;
    InputSessionPair p{QStringLiteral(FAKE_INPUT_HELPER)};

    void script(const char* type, Json specs)
    {
        fvtest::await(p.host().inputHelper()->call(QStringLiteral("script"), Json{{"replies", {{type, specs}}}}));
    }
    // The helper's session requests in order, as "<type> <helper epoch>".
    QStringList sessionRequests() const
    {
        QStringList out;
        for (const auto& line : env.log()) {
            if (line.startsWith(QStringLiteral("argv")))
                continue;
            const Json r = Json::parse(line.toStdString());
            if (r.contains("permissionEpoch"))
                out << QStringLiteral("%1 %2")
                           .arg(QString::fromStdString(r["type"].get<std::string>()))
                           .arg(r["permissionEpoch"].get<qint64>());
        }
        return out;
    }
    QList<Json> helperInputs() const
    {
        QList<Json> out;
        for (const auto& line : env.requests(QStringLiteral("input")))
            out << Json::parse(line.toStdString());
        return out;
    }
    bool waitForInputs(int count)
    {
        return fvtest::waitUntil([&] {
            p.settle();
            return helperInputs().size() >= count;
        });
    }
};

const Json kMove = {{"kind", "pointer_move"}, {"x", 0.5}, {"y", 0.25}};
const Json kKeyDown = {{"kind", "key_down"}, {"code", "KeyA"}, {"key", "a"}};
const Json kKeyUp = {{"kind", "key_up"}, {"code", "KeyA"}, {"key", "a"}};

} // namespace

TEST_F(SessionInput, ControllerInputReachesTheHelperNumberedWithTheHeartbeats)
{
    // The controller's heartbeat draws its number from the same counter as input.
    p.controller().session()->peer().heartbeat();
    p.controller().sendInput(kMove);
    p.controller().sendInput(kKeyDown);
    p.controller().sendInput(kKeyUp);
    ASSERT_TRUE(waitForInputs(3));

    QList<qint64> seqs;
    for (const auto& m : InputSessionPair::sent(*p.controllerChannel))
        if (m.contains("seq")) // the media features carry none
            seqs << m["seq"].get<qint64>();
    EXPECT_EQ(seqs, (QList<qint64>{1, 2, 3, 4}));
    for (const auto& m : p.sentOfType(*p.controllerChannel, "input"))
        EXPECT_EQ(m["permissionEpoch"], 3);

    EXPECT_EQ(sessionRequests(),
              (QStringList{QStringLiteral("grant 1"), QStringLiteral("heartbeat 1"), QStringLiteral("input 1"),
                           QStringLiteral("input 1"), QStringLiteral("input 1")}));
    const auto inputs = helperInputs();
    EXPECT_EQ(inputs[0]["seq"], 2);
    EXPECT_EQ(inputs[0]["event"], kMove);
    EXPECT_EQ(inputs[1]["event"], kKeyDown);
    EXPECT_EQ(inputs[2]["event"], kKeyUp);
    EXPECT_EQ(inputs[0]["sessionId"], "s1");
    EXPECT_TRUE(p.sentOfType(*p.hostChannel, "input.blocked").isEmpty());
    EXPECT_TRUE(p.host().session()->remoteControlLive());
}

TEST(SessionInputWithdrawn, WaitingAndLaterInputStopAtOnce)
{
    enum class Way { hostTurnsOff, serviceNarrows };
    for (const Way way : {Way::hostTurnsOff, Way::serviceNarrows}) {
        SCOPED_TRACE(way == Way::hostTurnsOff ? "host turns control off" : "service narrows");
        FakeHelperEnvironment caseEnv;
        InputSessionPair q{QStringLiteral(FAKE_INPUT_HELPER)};
        // The helper holds on to the first event, so the next two wait in the host's queue.
        fvtest::await(q.host().inputHelper()->call(QStringLiteral("script"),
                                                   Json{{"replies", {{"input", {{{"silent", true}}}}}}}));
        q.controller().sendInput(kMove);
        q.controller().sendInput(kKeyDown);
        q.controller().sendInput(kKeyUp);
        ASSERT_TRUE(fvtest::waitUntil([&] {
            q.settle();
            return caseEnv.requests(QStringLiteral("input")).size() == 1;
        }));
        q.settle();

        if (way == Way::hostTurnsOff) {
            fv::startDetached(q.host().session()->setControl(false));
        } else {
            q.hostSide.service.socket()->push(Json{{"type", "session.permissions"},
                                                   {"sessionId", "s1"},
                                                   {"capabilities", kWithoutControl},
                                                   {"permissionEpoch", 4}});
        }
        q.hostSide.settle();
        EXPECT_FALSE(q.host().hostInput().gate.allowed);
        // The held event times out; only then may the revocation pass on the helper's chain.
        q.hostSide.advance(InputHelperClient::requestTimeoutMs);
        ASSERT_TRUE(fvtest::waitUntil([&] {
            q.settle();
            return caseEnv.requests(QStringLiteral("revoke")).size() == 1;
        }));
        q.rawInput(kMove);
        q.settle();
        q.hostSide.settle();
        EXPECT_EQ(caseEnv.requests(QStringLiteral("input")).size(), 1)
            << "queued and later events never reach the helper";
        // Control was withdrawn on purpose, so no failure notice.
        EXPECT_FALSE(q.host().noticeText().contains(QStringLiteral("turned off")));
        EXPECT_FALSE(q.host().session()->remoteControlLive());
        if (way == Way::hostTurnsOff) {
            ASSERT_EQ(q.postedPermissions().size(), 1);
            EXPECT_EQ(q.postedPermissions()[0], kWithoutControl);
            // The controller hears of it on the control channel and sends nothing more.
            EXPECT_FALSE(q.controller().canControl());
            const qint64 before = q.controller().controllerInput().controlSeq();
            q.controller().sendInput(kMove);
            EXPECT_EQ(q.controller().controllerInput().controlSeq(), before);
        }
    }
}

TEST_F(SessionInput, ABlockedEventIsReportedAndStopsTheControllersTyping)
{
    script("input", Json::array({Json{{"result", {{"applied", false}, {"blocked", "secure_input"}}}}}));
    p.controller().typeText(QStringLiteral("abcdefghij"));
    // A burst of 8 characters goes out at once, the other 2 wait for tokens.
    EXPECT_TRUE(p.controller().typing());
    ASSERT_TRUE(fvtest::waitUntil([&] {
        p.settle();
        return !p.controller().typing();
    }));
    const auto blocked = p.sentOfType(*p.hostChannel, "input.blocked");
    ASSERT_EQ(blocked.size(), 1);
    EXPECT_EQ(blocked[0].dump(), R"({"v":1,"type":"input.blocked","reason":"host_secure_input"})");
    EXPECT_EQ(p.controller().notices().lastNotified(), *inputBlockedText(Json("host_secure_input")));
    EXPECT_EQ(p.controller().typingStatus(), QStringLiteral("Stopped after 8 of 10 characters."));
    const auto sent = p.sentOfType(*p.controllerChannel, "input");
    ASSERT_EQ(sent.size(), 17);
    EXPECT_EQ(sent.back()["event"], (Json{{"kind", "release_all"}}));
    // The same reason again within 3 s gives no second notice.
    const int notices = p.controller().notices().notifyCount();
    p.hostChannel->send(QString::fromStdString(blocked[0].dump()));
    p.settle();
    EXPECT_EQ(p.controller().notices().notifyCount(), notices);
}

TEST_F(SessionInput, AHelperThatDiesTurnsControlOffAndAllowingItAgainStartsANewOne)
{
    script("input", Json::array({Json{{"exit", 1}}}));
    p.controller().sendInput(kMove);
    ASSERT_TRUE(fvtest::waitUntil([&] {
        p.settle();
        return !p.host().noticeText().isEmpty();
    }));
    EXPECT_EQ(p.host().noticeText(),
              QStringLiteral("Remote keyboard and mouse were turned off: the input helper stopped. "
                             "Allow control again to retry."));
    EXPECT_FALSE(p.host().hostInput().gate.allowed);
    EXPECT_FALSE(p.host().session()->capabilities().contains(QStringLiteral("input.control")));
    ASSERT_EQ(p.postedPermissions().size(), 1);
    EXPECT_EQ(p.postedPermissions()[0], kWithoutControl);
    EXPECT_FALSE(p.controller().canControl());

    fvtest::await(p.host().session()->setControl(true));
    int starts = 0;
    for (const auto& line : env.log())
        starts += line.startsWith(QStringLiteral("argv"));
    EXPECT_EQ(starts, 2) << "a new helper was started";
    ASSERT_EQ(p.postedPermissions().size(), 2);
    EXPECT_EQ(p.postedPermissions()[1], (Json::array({"screen.view", "chat", "input.control"})));

    p.servicePermissions(kWithControl, 4);
    p.controller().sendInput(kKeyDown);
    ASSERT_TRUE(waitForInputs(2));
    EXPECT_EQ(helperInputs()[1]["event"], kKeyDown);
    EXPECT_EQ(sessionRequests().mid(sessionRequests().size() - 2),
              (QStringList{QStringLiteral("grant 2"), QStringLiteral("input 2")}));
}

TEST_F(SessionInput, TheSessionsEndStopsTheHelperAndClosesTheGate)
{
    p.controller().sendInput(kMove);
    ASSERT_TRUE(waitForInputs(1));
    fvtest::await(p.host().end(QStringLiteral("host_stopped")));
    EXPECT_FALSE(p.host().inputHelper()->running());
    EXPECT_EQ(env.requests(QStringLiteral("stop")).size(), 1);
    EXPECT_FALSE(p.host().hostInput().gate.allowed);
    // Once before the end is reported and once after the session is gone: past every epoch
    // the ended session had.
    EXPECT_EQ(p.host().hostInput().gate.epoch, 5);
}
