/*
 * Feeds text, keys and pointer events to ControllerInput and checks the messages it hands to its
 * send callback. Each character of text becomes a key_down and a key_up; these wait in a pacer
 * that lets a first burst through and then one character per clock step. Other keys queue behind
 * waiting text, while pointer events pass it. Permission, session and epoch come through
 * callbacks, so a test changes them in the middle of typing and then advances the clock to see the
 * effect.
 */
#include "media/input_pacer.h"
#include "platform/clock.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

// The callbacks read these fields when they are called, so assigning to one is enough to change
// what the input sees. The fields stand before the input so that they exist for as long as it
// does.
class ControllerTest : public ::testing::Test {
protected:
    ManualClock clock;
    bool allowed = true;
    bool interrupted = false;
    std::optional<QString> session = QStringLiteral("s1");
    qint64 epoch = 3;
    std::vector<Json> sent;
    QStringList notices;
    // The callbacks are matched by position. The first two both return bool, so swapping them
    // would still compile.
    ControllerInput input{clock,
                          {
                              [this] { return allowed; },
                              [this] { return interrupted; },
                              [this] { return session; },
                              [this] { return epoch; },
                              [this](const Json& m) { sent.push_back(m); },
                              [this](const QString& n) { notices << n; },
                          }};

    // Gives "kind:key" for each message, such as "key_down:i". Events without a key end in the
    // colon.
    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        for (const auto& m : sent)
            out.push_back(m["event"]["kind"].get<std::string>() + ":" + m["event"].value("key", std::string()));
        return out;
    }
};

} // namespace

TEST_F(ControllerTest, EightCharactersGoAtOnceThenOneEvery40Ms)
{
    input.typeText(QStringLiteral("abcdefghij"));
    // Eight characters at two events each make 16 messages. Each 40 ms step then adds one
    // character, so 18 and 20 follow.
    EXPECT_EQ(sent.size(), 16u);
    EXPECT_EQ(input.typingStatus(), QStringLiteral("Typing 8 of 10\u2026"));
    clock.advance(39);
    EXPECT_EQ(sent.size(), 16u);
    clock.advance(1);
    EXPECT_EQ(sent.size(), 18u);
    clock.advance(40);
    EXPECT_EQ(sent.size(), 20u);
    EXPECT_EQ(input.typingStatus(), QString()); // done
    EXPECT_FALSE(input.typing());
    // Numbered in order, under the session's epoch, with code Unidentified.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["seq"], i + 1);
        EXPECT_EQ(sent[i]["permissionEpoch"], 3);
        EXPECT_EQ(sent[i]["event"]["code"], "Unidentified");
    }
    // Nine characters fill the indexes 0 to 17, so index 18 is the press of the tenth, "j".
    EXPECT_EQ(sent[18]["event"], (Json{{"kind", "key_down"}, {"code", "Unidentified"}, {"key", "j"}}));
    // The first 26 characters of the text fix the order of the leading fields: version, type, then
    // the epoch.
    EXPECT_EQ(sent[0].dump().substr(0, 26), R"({"v":1,"type":"input","per)");
    // The bucket refills and the timer stops.
    clock.advance(1000);
    // Eight characters at 40 ms each are back after 320 ms, well within the second that was
    // advanced.
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(ControllerTest, TextBeyondTheCapIsRefusedWithOneNotice)
{
    input.typeText(QString(10001, QLatin1Char('x')));
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(input.pacer().textWaiting() + input.pacer().textSent(), 10000);
    // Only the one character over the cap is dropped. The 10000 accepted make 20000 events, of
    // which 16 have gone out and 19984 wait.
    EXPECT_EQ(input.pacer().queuedEvents() + int(sent.size()), 20000);
}

TEST_F(ControllerTest, AnEmojiIsOneCharacter)
{
    input.typeText(QString::fromUtf8("\xF0\x9F\x98\x80"));
    // The emoji is two UTF-16 units, but it must travel as one key. Splitting by unit would give
    // four messages with half a character in each.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["event"]["key"], "\xF0\x9F\x98\x80");
    EXPECT_EQ(QString::fromStdString(sent[0]["event"]["key"].get<std::string>()).size(), 2);
}

TEST_F(ControllerTest, KeysWaitBehindTextButPointerEventsDoNot)
{
    input.typeText(QStringLiteral("abcdefghi"));
    ASSERT_EQ(sent.size(), 16u);
    input.sendInput({{"kind", "key_down"}, {"code", "Enter"}, {"key", "Enter"}});
    input.sendInput({{"kind", "pointer_move"}, {"x", 0.5}, {"y", 0.5}});
    ASSERT_EQ(sent.size(), 17u);
    // The ninth letter and Enter are still waiting, so the pointer event takes index 16 ahead of
    // both.
    EXPECT_EQ(sent[16]["event"]["kind"], "pointer_move");
    // Two steps of 40 ms, enough for "i" and then Enter.
    clock.advance(80);
    EXPECT_EQ(keys()[17], "key_down:i");
    EXPECT_EQ(keys()[18], "key_up:i");
    EXPECT_EQ(keys()[19], "key_down:Enter");
}

TEST_F(ControllerTest, StopTypingReportsHowFarItGotAndReleasesKeys)
{
    input.typeText(QStringLiteral("abcdefghij"));
    clock.advance(40);                  // 9 of 10 sent
    input.typeText(QStringLiteral("")); // nothing
    input.stopTyping();
    EXPECT_EQ(input.typingStatus(), typingStopped(9, 10));
    EXPECT_EQ(input.typingStatus(), QStringLiteral("Stopped after 9 of 10 characters."));
    // Releases whatever the other side may still hold, as typing can be cut off at any point.
    EXPECT_EQ(sent.back()["event"], (Json{{"kind", "release_all"}}));
    const auto count = sent.size();
    // Ten steps, more than enough for the remaining "j" to slip out if it were still queued.
    clock.advance(400);
    EXPECT_EQ(sent.size(), count);
    // With nothing waiting, stopping changes nothing and sends nothing.
    input.stopTyping();
    EXPECT_EQ(sent.size(), count);
    EXPECT_EQ(input.typingStatus(), typingStopped(9, 10));
    // The next text clears the stopped line.
    input.typeText(QStringLiteral("a"));
    EXPECT_EQ(input.typingStatus(), QString());
}

TEST_F(ControllerTest, WithdrawnControlEmptiesThePacerAtTheNextTick)
{
    input.typeText(QStringLiteral("abcdefghij"));
    ASSERT_EQ(input.typingStatus(), QStringLiteral("Typing 8 of 10\u2026"));
    allowed = false;
    clock.advance(40);
    // The waiting text is dropped without a release_all and without a "Stopped" line, unlike in
    // stopTyping().
    EXPECT_EQ(sent.size(), 16u);
    EXPECT_TRUE(input.pacer().isEmpty());
    EXPECT_EQ(input.typingStatus(), QString());
    // Permission is also checked for events that do not go through the pacer.
    input.sendInput({{"kind", "pointer_move"}, {"x", 0}, {"y", 0}});
    EXPECT_EQ(sent.size(), 16u);
}

TEST_F(ControllerTest, AnotherSessionsTextNeverReachesTheNext)
{
    input.typeText(QStringLiteral("abcdefghij"));
    session = QStringLiteral("s2");
    clock.advance(40);
    // The text belongs to the session it was typed in, so "i" and "j" are dropped and not sent
    // under "s2".
    EXPECT_EQ(sent.size(), 16u);
    EXPECT_TRUE(input.pacer().isEmpty());
}

TEST_F(ControllerTest, ReactionToBlockedInput)
{
    input.typeText(QStringLiteral("abcdefghij"));
    // The three reasons act differently: this one drops the text silently, host_busy stops it like
    // stopTyping() does, and host_app_window lets typing go on.
    input.inputBlocked(QStringLiteral("host_confirming"));
    EXPECT_TRUE(input.pacer().isEmpty());
    EXPECT_EQ(input.typingStatus(), QString()); // no "Stopped" text
    EXPECT_EQ(sent.size(), 16u);

    // Twenty characters are more than the burst of eight, so some are still waiting when the block
    // arrives.
    input.typeText(QStringLiteral("abcdefghijklmnopqrst"));
    input.inputBlocked(QStringLiteral("host_busy"));
    EXPECT_TRUE(input.typingStatus().startsWith(QStringLiteral("Stopped after ")));
    EXPECT_EQ(sent.back()["event"]["kind"], "release_all");

    input.typeText(QStringLiteral("abcdefghijklmnopqrst"));
    const auto count = sent.size();
    input.inputBlocked(QStringLiteral("host_app_window"));
    EXPECT_FALSE(input.pacer().isEmpty());
    EXPECT_EQ(sent.size(), count);
}

TEST_F(ControllerTest, HeartbeatsShareTheCounter)
{
    input.sendInput({{"kind", "release_all"}});
    // A number taken here is used up: the first message had 1, this call takes 2, and the release
    // that follows gets 3.
    EXPECT_EQ(input.nextControlSeq(), 2);
    input.releaseKeys();
    EXPECT_EQ(sent.back()["seq"], 3);
}

TEST(KeyCombination, PressesInOrderThenReleasesInReverse)
{
    auto events = keyCombinationEvents({{QStringLiteral("ControlLeft"), QStringLiteral("Control")},
                                        {QStringLiteral("AltLeft"), QStringLiteral("Alt")},
                                        {QStringLiteral("Delete"), QStringLiteral("Delete")}});
    std::vector<std::string> got;
    for (const auto& e : events)
        got.push_back(e["kind"].get<std::string>() + " " + e["code"].get<std::string>() + " "
                      + e["key"].get<std::string>());
    // Releasing in reverse keeps Control and Alt down for as long as Delete is pressed.
    EXPECT_EQ(
        got,
        (std::vector<std::string>{"key_down ControlLeft Control", "key_down AltLeft Alt", "key_down Delete Delete",
                                  "key_up Delete Delete", "key_up AltLeft Alt", "key_up ControlLeft Control"}));
}
