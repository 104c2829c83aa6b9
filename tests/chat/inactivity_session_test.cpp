// The inactivity limit between a host and a controller whose sessions are joined by an
// in-memory control channel, on manual clocks: the warning, the controller's countdown, activity
// taking it back, the end, "keep" answers, and the limit changed during the session. Also the
// host's answer to a controller that says it records the session.
#include "client/fakes.h"

#include "platform/errors.h"
#include "session/session_chat.h"
#include "session/session_inactivity.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/live_desk.h"
#include "support/memory_rtc.h"
#include "support/session_builder.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Joins a host desk and a controller desk by a pair of in-memory channel ends, moves both manual
// clocks in step, and checks what the host sent, what countdown the controller holds and when the
// session ends. Times in these tests are milliseconds since the limit was switched on. A test goes
// to an instant with advanceTo, which also lets both sides work, and reads the state after that.
// The chat log tests reuse the same pair, while the stored setting is tested on a desk of its own.
constexpr qint64 s = 1000;
constexpr qint64 min = 60 * s;

// Puts "dev-1" on the side the caller plays and "other-desk" on the opposite one, so both fixtures
// can enter the same session "s1" in different roles.
Json chatSession(bool host)
{
    return Json{{"id", "s1"},
                {"state", "active"},
                {"mode", "attended"},
                {"hostDeviceId", host ? "dev-1" : "other-desk"},
                {"controllerDeviceId", host ? "other-desk" : "dev-1"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"hostPublicId", "222333444"},
                {"capabilities", Json::array({"screen.view", "chat"})},
                {"requestedCapabilities", Json::array({"screen.view", "chat"})},
                {"permissionEpoch", 1}};
}

class Inactivity : public ::testing::Test {
protected:
    ClientFixture hostSide{true, nullptr, false};
    ClientFixture controllerSide{true, nullptr, false};
    std::shared_ptr<MemoryDataChannel> hostChannel;
    std::shared_ptr<MemoryDataChannel> controllerChannel;
    qint64 start = 0; // the host's clock when the limit was switched on

    // The order matters: both desks are online and in the session before the channels are
    // attached, and the limit comes last, so that its messages have a channel to travel on.
    void SetUp() override
    {
        for (auto* f : {&hostSide, &controllerSide}) {
            // Minutes pass on the manual clocks without the service's heartbeats.
            timingsOf(f->c()) = patientTimings();
            f->goOnline();
            enterSession(f->c(), chatSession(f == &hostSide));
            SessionBuilder::allow(*f->c().session(), {QStringLiteral("screen.view"), QStringLiteral("chat")});
        }
        // What one end sends arrives at the other. The test keeps both ends as well, to read the
        // host's history and to send raw messages that bypass a desk's own checks.
        auto [a, b] = MemoryDataChannel::pair(QStringLiteral("control"), RtcDataChannelInit{});
        hostChannel = a;
        controllerChannel = b;
        host().session()->controlChannel().take(hostChannel);
        controller().session()->controlChannel().take(controllerChannel);
        settle();
        // The session is live when the limit is switched on: it counts from now.
        start = hostSide.clock.nowMs();
        host().setInactivityMinutes(5);
        settle();
    }

    Desk& host() { return hostSide.c(); }
    Desk& controller() { return controllerSide.c(); }
    // Work on one side can put a message on the channel, and the answer to it needs the first side
    // again, so the two take turns for three rounds.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            hostSide.settle();
            controllerSide.settle();
        }
    }
    // Both clocks move to `at` after the start.
    void advanceTo(qint64 at)
    {
        // The argument is a time since the start, not a distance: going to 4 min after 4 min - 1
        // moves both clocks by 1 ms. The times within a test must therefore not go backwards.
        const qint64 step = start + at - hostSide.clock.nowMs();
        hostSide.clock.advance(step);
        controllerSide.clock.advance(step);
        settle();
    }
    // The controller's countdown in ms, none without a banner.
    std::optional<qint64> controllerLeft()
    {
        const auto endsAt = controller().session()->inactivity().inactivityEndsAt();
        if (!endsAt)
            return std::nullopt;
        // The controller holds the end as a time on its own clock, so the countdown runs without
        // further messages: 60,000 when the warning arrives, 50,000 ten seconds later.
        return *endsAt - controllerSide.clock.nowMs();
    }
    // Searches everything the host has sent so far, so counts grow over a test. Text that is not a
    // JSON object is skipped. Matches are dumped again in full, which lets a test compare the key
    // order and the values too.
    QStringList sentByHost(const char* type) const
    {
        QStringList found;
        for (const auto& m : hostChannel->sent()) {
            const Json message = Json::parse(m.data.toStdString(), nullptr, false);
            if (message.is_object() && message.value("type", std::string()) == type)
                found << QString::fromStdString(message.dump());
        }
        return found;
    }
    // The reason in the first end request the host made for "s1", or an empty string if it made
    // none.
    QString endReason() const
    {
        for (const auto& r : hostSide.service.http->requests)
            if (r.path == QLatin1String("/v1/sessions/s1/end"))
                return QString::fromStdString(r.body.value("reason", std::string()));
        return QString();
    }
};

TEST_F(Inactivity, WarnsAtFourMinutesActivityTakesItBackAndTheEndComesAfterTheNextWarning)
{
    advanceTo(4 * min - 1);
    EXPECT_EQ(controllerLeft(), std::nullopt);
    EXPECT_TRUE(sentByHost("inactivity.warning").isEmpty());

    advanceTo(4 * min);
    EXPECT_EQ(sentByHost("inactivity.warning"),
              QStringList{QStringLiteral(R"({"v":1,"type":"inactivity.warning","seconds":60})")});
    EXPECT_EQ(controllerLeft(), 60 * s);
    EXPECT_EQ(host().session()->inactivity().inactivityEndsAt(), start + 5 * min);
    advanceTo(4 * min + 10 * s);
    EXPECT_EQ(controllerLeft(), 50 * s);

    // A chat from the controller is activity.
    advanceTo(4 * min + 30 * s);
    controller().session()->chatPart().chat(QStringLiteral("still here"));
    settle();
    EXPECT_EQ(sentByHost("inactivity.cleared").size(), 1);
    EXPECT_EQ(controllerLeft(), std::nullopt);
    EXPECT_EQ(host().session()->inactivity().inactivityEndsAt(), std::nullopt);

    // The chat came at 4:30 and the count restarts there: the next warning is due at 4:30 + 4:00 =
    // 8:30 and the end at 4:30 + 5:00 = 9:30. The first warning stays in the history, hence one
    // before and two after.
    advanceTo(8 * min + 30 * s - 1);
    EXPECT_EQ(sentByHost("inactivity.warning").size(), 1);
    advanceTo(8 * min + 30 * s);
    EXPECT_EQ(sentByHost("inactivity.warning").size(), 2);
    EXPECT_EQ(controllerLeft(), 60 * s);
    advanceTo(9 * min + 30 * s - 1);
    // Without this check, a session that ended too early would also pass the checks below.
    ASSERT_TRUE(host().session());
    advanceTo(9 * min + 30 * s);
    settle();
    EXPECT_FALSE(host().session());
    EXPECT_EQ(endReason(), QStringLiteral("inactivity_timeout"));
}

// The keep at 4:00 counts and moves the last activity there. Another 500 ms later changes nothing,
// while one exactly 1000 ms later counts again, so the refused span does not include its upper
// edge.
TEST_F(Inactivity, TwoKeepsWithinASecondCountOnce)
{
    advanceTo(4 * min);
    ASSERT_EQ(controllerLeft(), 60 * s);
    controller().session()->inactivity().keepSession();
    settle();
    EXPECT_EQ(controllerLeft(), std::nullopt);
    EXPECT_EQ(sentByHost("inactivity.cleared").size(), 1);
    EXPECT_EQ(host().session()->inactivity().tracker()->lastActivity(), start + 4 * min);
    // A keep without a warning sends nothing; one sent anyway within 1 s does not count.
    controller().session()->inactivity().keepSession();
    advanceTo(4 * min + 500);
    controllerChannel->send(QStringLiteral(R"({"v":1,"type":"inactivity.keep"})"));
    settle();
    EXPECT_EQ(host().session()->inactivity().tracker()->lastActivity(), start + 4 * min);
    advanceTo(4 * min + 1000);
    controllerChannel->send(QStringLiteral(R"({"v":1,"type":"inactivity.keep"})"));
    settle();
    EXPECT_EQ(host().session()->inactivity().tracker()->lastActivity(), start + 4 * min + 1000);
}

TEST_F(Inactivity, ChangingTheLimitAfterTheWarningTakesEffectAtOnce)
{
    advanceTo(4 * min);
    ASSERT_EQ(controllerLeft(), 60 * s);
    // 5 to 10: the count restarts from now.
    host().setInactivityMinutes(10);
    settle();
    EXPECT_EQ(controllerLeft(), std::nullopt);
    // The change at 4:00 gives a deadline of 4 + 10 = 14 min and a warning at 13. Counted from the
    // start it would have been 10 min.
    EXPECT_EQ(host().session()->inactivity().tracker()->deadline(), start + 14 * min);
    advanceTo(13 * min);
    ASSERT_EQ(controllerLeft(), 60 * s);
    // 10 to 0: both banners go and nothing ends the session.
    host().setInactivityMinutes(0);
    settle();
    EXPECT_EQ(controllerLeft(), std::nullopt);
    EXPECT_EQ(host().session()->inactivity().inactivityEndsAt(), std::nullopt);
    // One message for each of the two warnings taken back, by the change to 10 and by the change
    // to 0.
    EXPECT_EQ(sentByHost("inactivity.cleared").size(), 2);
    // Far beyond the old deadline of 14 min, so a check left running from the earlier limit would
    // have ended the session by now.
    advanceTo(30 * min);
    EXPECT_TRUE(host().session());
    EXPECT_EQ(hostSide.prefs.getInt(QStringLiteral("farolivent.inactivityMinutes")), 0);
}

TEST_F(Inactivity, WarningsOutsideOneToSixtySecondsAreIgnored)
{
    // 0 and 61 lie just outside the range, 1 and 60 on its edges. "30" and 1.5 would be inside it
    // by value but are not whole numbers.
    const struct {
        Json seconds;
        std::optional<qint64> left;
    } cases[] = {{0, std::nullopt},   {61, std::nullopt}, {"30", std::nullopt},
                 {1.5, std::nullopt}, {60, 60 * s},       {1, 1 * s}};
    for (const auto& c : cases) {
        // Takes away the banner of the row before, so that a countdown found afterwards can come
        // only from this row's warning. The clocks stand still, so 60 seconds reads as exactly
        // 60,000 ms.
        hostChannel->send(QStringLiteral(R"({"v":1,"type":"inactivity.cleared"})"));
        hostChannel->send(
            QString::fromStdString(Json{{"v", 1}, {"type", "inactivity.warning"}, {"seconds", c.seconds}}.dump()));
        settle();
        EXPECT_EQ(controllerLeft(), c.left) << c.seconds.dump();
    }
}

TEST_F(Inactivity, TheHostEchoesRecordingAndTellsItsUser)
{
    // The rows share one session and build on each other: "paused" keeps the flag that "started"
    // set, and is neither echoed nor announced. The last row shows that a new start after a stop
    // is announced again.
    const struct {
        const char* state;
        bool recording;
        const char* notice; // none: ignored
    } cases[] = {
        {"started", true, "Laptop is recording this session"},
        {"paused", true, nullptr},
        {"stopped", false, "Laptop stopped recording"},
        {"started", true, "Laptop is recording this session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const auto before = hostChannel->sent().size();
        // An ignored state is expected to leave the notice empty, which would fail on a text left
        // by the row before.
        host().dismissNotice();
        controllerChannel->send(
            QString::fromStdString(Json{{"v", 1}, {"type", "recording"}, {"state", c.state}}.dump()));
        settle();
        EXPECT_EQ(host().session()->peerRecording(), c.recording);
        const auto sent = hostChannel->sent();
        if (!c.notice) {
            EXPECT_EQ(sent.size(), before);
            EXPECT_EQ(host().noticeText(), QString());
            continue;
        }
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().data, QByteArray(R"({"v":1,"type":"recording.seen","state":")") + c.state + "\"}");
        EXPECT_EQ(host().noticeText(), QString::fromUtf8(c.notice));
    }
}

// The same two sessions, for what the chat log remembers.
using ChatLog = Inactivity;

TEST_F(ChatLog, TheLast200IdsAreRememberedAgainstDuplicates)
{
    auto send = [&](int n) {
        controllerChannel->send(QString::fromStdString(
            Json{{"v", 1}, {"type", "chat"}, {"id", "c" + std::to_string(n)}, {"text", "t" + std::to_string(n)}}
                .dump()));
    };
    auto lastText = [&] { return host().session()->chatPart().messages().back().text; };
    for (int n = 0; n <= 200; ++n)
        send(n);
    // The messages arrive in the order sent, so once "t200" is in the log the 200 before it have
    // been handled. The test for an empty log comes first because lastText needs an entry.
    ASSERT_TRUE(waitUntil(
        [&] { return !host().session()->chatPart().messages().empty() && lastText() == QStringLiteral("t200"); }));
    // 201 messages went in and the oldest shown is the second, so the log itself also stops at 200
    // entries.
    EXPECT_EQ(host().session()->chatPart().messages().front().text, QStringLiteral("t1"));
    // "c0" has been forgotten, "c200" has not; taking "c0" again forgets "c1".
    const struct {
        int id;
        bool logged;
    } cases[] = {{0, true}, {200, false}, {2, false}, {1, true}};
    // After the first row the remembered ids are "c2" to "c200" and "c0". So "c200" and "c2" are
    // dropped as duplicates, and "c1", the one pushed out, is taken again.
    for (const auto& c : cases) {
        send(c.id);
        // A message without an id is always logged: it marks that the one before was handled.
        const QString mark = QStringLiteral("after c%1").arg(c.id);
        controllerChannel->send(
            QString::fromStdString(Json{{"v", 1}, {"type", "chat"}, {"text", mark.toStdString()}}.dump()));
        ASSERT_TRUE(waitUntil([&] { return lastText() == mark; }));
        const auto& log = host().session()->chatPart().messages();
        // The mark is the last entry. Before it stands this row's text if it was logged, otherwise
        // the mark of the row before.
        EXPECT_EQ(log[log.size() - 2].text == QStringLiteral("t%1").arg(c.id), c.logged) << c.id;
    }
}

TEST_F(ChatLog, ABlankPeerNameShowsAsPartner)
{
    Json described = chatSession(false);
    // Not empty but only white space, so a test for an empty name would not catch it.
    described["hostName"] = " \t";
    SessionBuilder::describe(controller(), described);
    host().session()->chatPart().chat(QStringLiteral("hello"));
    ASSERT_TRUE(waitUntil([&] { return !controller().session()->chatPart().messages().empty(); }));
    EXPECT_EQ(controller().session()->chatPart().messages().back().sender, QStringLiteral("Partner"));
}

TEST(InactivitySetting, OnlyTheSixChoicesAreTaken)
{
    ClientFixture fixture{false};
    // A refused value loads as 0, even after 60 was loaded, so the earlier setting is not kept.
    // The text "15" is refused although the number 15 is a choice.
    const struct {
        Json stored;
        int loaded;
    } cases[] = {{7, 0}, {5, 5}, {60, 60}, {"15", 0}, {-5, 0}};
    for (const auto& c : cases) {
        if (c.stored.is_string())
            fixture.prefs.setString(QStringLiteral("farolivent.inactivityMinutes"),
                                    QString::fromStdString(c.stored.get<std::string>()));
        else
            fixture.prefs.setInt(QStringLiteral("farolivent.inactivityMinutes"), c.stored.get<qint64>());
        fixture.c().loadInactivitySetting();
        EXPECT_EQ(fixture.c().inactivityMinutes(), c.loaded) << c.stored.dump();
    }
    fixture.c().setInactivityMinutes(15);
    try {
        // Loading replaces a bad value quietly, but setting one throws, and must leave both the
        // current value and the stored one at 15.
        fixture.c().setInactivityMinutes(7);
        ADD_FAILURE() << "7 was taken";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("Not a choice"));
    }
    EXPECT_EQ(fixture.c().inactivityMinutes(), 15);
    EXPECT_EQ(fixture.prefs.getInt(QStringLiteral("farolivent.inactivityMinutes")), 15);
}

} // namespace
