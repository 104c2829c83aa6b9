// The App's end of the attention and window channels, against native ends of the test's own.
#include "platform/clock.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "platform/desk_attention.h"
#include "platform/window_control.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Drives DeskAttention, the AttentionNote builders and WindowControl through method channels whose
// native ends are lambdas in the tests. The fixture's handler logs each call in `calls` and
// answers from notifyAnswer and focusedAnswer, so a test steers the native side by setting those
// fields before it calls. fromNative runs the opposite way and hands the App a report. The
// "focused" answer sleeps on the manual clock, which lets a test place a focus report before or
// after it.
class DeskAttentionTest : public ::testing::Test {
protected:
    DeskAttentionTest()
    {
        // The parameters are taken by value because this is a coroutine: they live in its frame
        // and stay valid after the co_await below, where a reference could dangle.
        channel.setHandler([this](QString method, QVariant argument) -> QCoro::Task<MethodResult> {
            // A map is logged by its "id" alone, anything else by its string form, as in "withdraw
            // chat:s1" or "attention true". A call without an argument leaves an empty string, so
            // its entry ends in a space: "focused ".
            calls.append(method + QLatin1Char(' ')
                         + (argument.typeId() == QMetaType::QVariantMap
                                ? argument.toMap().value(QStringLiteral("id")).toString()
                                : argument.toString()));
            if (method == QLatin1String("notify"))
                co_return MethodResult::success(notifyAnswer);
            if (method == QLatin1String("focused")) {
                // Holds the answer until a test advances the clock by 100 ms. focusedAnswer is
                // read after the sleep, so its value at that moment counts.
                co_await clock.sleep(100);
                co_return focusedAnswer;
            }
            co_return MethodResult::success();
        });
        launcher.setHandler([this](QString, QVariant argument) -> QCoro::Task<MethodResult> {
            launched.append(argument.toMap().value(QStringLiteral("url")).toString());
            co_return MethodResult::success(true);
        });
    }
    MethodResult fromNative(const QString& method, const QVariant& argument)
    {
        return await(channel.invokeApp(method, argument));
    }

    ManualClock clock;
    MethodChannel channel{QStringLiteral("test/attention")};
    MethodChannel launcher{QStringLiteral("test/url-launcher")};
    // Declared after both channels because it takes their addresses; members are destroyed in
    // reverse order, so it also goes before them.
    DeskAttention attention{&channel, &launcher};
    QStringList calls;
    QStringList launched;
    // A QVariant rather than a bool, so that a test can answer with a value of the wrong type.
    QVariant notifyAnswer = true;
    MethodResult focusedAnswer = MethodResult::success(true);
};

} // namespace

TEST(AttentionNotes, BuildersAndMaps)
{
    const AttentionNote offer = offerNote(QStringLiteral("t1"), QStringLiteral("Ana"), QStringLiteral("plan.pdf"),
                                          QStringLiteral("1.5 KiB"));
    EXPECT_EQ(offer,
              (AttentionNote{QStringLiteral("offer:t1"), QStringLiteral("Incoming file — Farolivent"),
                             QStringLiteral("Ana wants to send you plan.pdf (1.5 KiB)"), QStringLiteral("Review")}));

    const AttentionNote saved = savedNote(QStringLiteral("4"), QStringLiteral("plan.pdf"), QStringLiteral("Downloads"));
    EXPECT_EQ(saved.id, QStringLiteral("saved:4"));
    EXPECT_EQ(saved.title, QStringLiteral("Saved plan.pdf to Downloads"));
    EXPECT_EQ(saved.body, QStringLiteral("Received in Farolivent and SHA-256 verified. Click to open the folder."));
    EXPECT_EQ(soundNoteId(QStringLiteral("snd-1")), QStringLiteral("sound:snd-1"));

    // The map's keys come out sorted, hence the alphabetical list.
    EXPECT_EQ(
        offer.toMap().keys(),
        (QStringList{QStringLiteral("action"), QStringLiteral("body"), QStringLiteral("id"), QStringLiteral("title")}));
    // Without an action the key is left out of the map altogether, not sent empty.
    AttentionNote plain{QStringLiteral("sound:1"), QStringLiteral("Sound request"), QStringLiteral("b"), std::nullopt};
    EXPECT_FALSE(plain.toMap().contains(QStringLiteral("action")));
}

TEST(AttentionNotes, ChatTextIsCutAtCodePoints)
{
    // Each emoji is one code point but two UTF-16 units, so 80 of them have a size() of 160. A
    // limit counted in QChars would already cut the text that must pass whole here.
    const QString emoji = QString::fromUcs4(U"😀");
    QString eighty;
    for (int i = 0; i < 80; ++i)
        eighty += emoji;
    EXPECT_EQ(chatNote(QStringLiteral("s"), QStringLiteral("Ana"), eighty).body, eighty);
    const QString cut = chatNote(QStringLiteral("s"), QStringLiteral("Ana"), eighty + emoji).body;
    // 81 code points are one too many: 79 stay and the ellipsis is the 80th. In UTF-16 units that
    // is 79 * 2 = 158 plus 1.
    EXPECT_EQ(cut, eighty.left(79 * 2) + QStringLiteral("…"));
    EXPECT_TRUE(cut.at(cut.size() - 2).isLowSurrogate()); // no half of a pair left behind
    const AttentionNote chat = chatNote(QStringLiteral("s1"), QStringLiteral("Ana"), QStringLiteral("hi"));
    EXPECT_EQ(chat.id, QStringLiteral("chat:s1"));
    EXPECT_EQ(chat.title, QStringLiteral("New message from Ana"));
}

TEST_F(DeskAttentionTest, OnlyConfirmedNotesAreWithdrawn)
{
    EXPECT_TRUE(await(attention.notify(chatNote(QStringLiteral("s1"), QStringLiteral("Ana"), QStringLiteral("hi")))));
    notifyAnswer = false;
    EXPECT_FALSE(await(attention.notify(
        offerNote(QStringLiteral("t1"), QStringLiteral("Ana"), QStringLiteral("f"), QStringLiteral("1 B")))));
    // The string would convert to true, so this fails if the answer is converted instead of
    // checked for its type.
    notifyAnswer = QStringLiteral("true"); // not a boolean true
    EXPECT_FALSE(
        await(attention.notify(savedNote(QStringLiteral("1"), QStringLiteral("f"), QStringLiteral("Downloads")))));
    EXPECT_EQ(attention.shownNotes(), std::set<QString>{QStringLiteral("chat:s1")});

    calls.clear();
    // The refused offer was not recorded as shown, so this makes no native call. Of the two
    // withdrawals of the chat note only the first does, because it also removes the id.
    await(attention.withdraw(QStringLiteral("offer:t1")));
    await(attention.withdraw(QStringLiteral("chat:s1")));
    await(attention.withdraw(QStringLiteral("chat:s1")));
    EXPECT_EQ(calls, QStringList{QStringLiteral("withdraw chat:s1")});
}

TEST_F(DeskAttentionTest, ReportsFromTheNativeSide)
{
    QStringList activated;
    std::vector<bool> focus;
    attention.onActivated = [&](const QString& id) { activated << id; };
    attention.onFocus = [&](bool f) { focus.push_back(f); };
    attention.start();
    // A second start must not ask for the focus again; the count of "focused " entries below
    // proves it.
    attention.start(); // once
    await(attention.notify(chatNote(QStringLiteral("s1"), QStringLiteral("Ana"), QStringLiteral("hi"))));

    fromNative(QStringLiteral("activated"), QStringLiteral("chat:s1"));
    // The id may come as a plain string or inside a map, and it is passed on even though no note
    // "offer:2" was shown.
    fromNative(QStringLiteral("activated"), QVariantMap{{QStringLiteral("id"), QStringLiteral("offer:2")}});
    // An empty id and an id that is not a string are both ignored.
    fromNative(QStringLiteral("activated"), QString());
    fromNative(QStringLiteral("activated"), QVariantMap{{QStringLiteral("id"), 3}});
    EXPECT_EQ(activated, (QStringList{QStringLiteral("chat:s1"), QStringLiteral("offer:2")}));
    // Activating a note also removes it from the shown ones.
    EXPECT_TRUE(attention.shownNotes().empty());

    fromNative(QStringLiteral("focus"), QStringLiteral("yes")); // not a boolean: nothing
    EXPECT_TRUE(focus.empty());
    // A focus report that arrives before the answer to "focused" wins over that answer.
    fromNative(QStringLiteral("focus"), false);
    // Releases the delayed answer, which says true and must not replace the reported false.
    clock.advance(100);
    // The condition is never met, so this just runs the event loop for 20 ms and gives a late
    // answer the chance to do damage before the checks.
    waitUntil([&] { return false; }, 20);
    EXPECT_EQ(attention.windowFocus, std::optional<bool>(false));
    EXPECT_EQ(focus, std::vector<bool>{false});
    EXPECT_EQ(calls.count(QStringLiteral("focused ")), 1);
    EXPECT_EQ(fromNative(QStringLiteral("other"), {}).kind, MethodResult::Kind::NotImplemented);

    attention.stop();
    EXPECT_EQ(fromNative(QStringLiteral("focus"), true).kind, MethodResult::Kind::NotImplemented);
}

TEST_F(DeskAttentionTest, FocusedAnswerIsTakenWhenNothingWasReported)
{
    attention.start();
    clock.advance(100);
    EXPECT_TRUE(waitUntil([&] { return attention.windowFocus.has_value(); }));
    EXPECT_EQ(attention.windowFocus, std::optional<bool>(true));

    DeskAttention other(&channel, &launcher);
    // With no usable answer the focus stays unknown, which is not the same as false.
    focusedAnswer = MethodResult::notImplemented();
    other.start();
    clock.advance(100);
    waitUntil([&] { return false; }, 20);
    EXPECT_FALSE(other.windowFocus.has_value());
}

TEST_F(DeskAttentionTest, OpenFolderAndFireAndForgetCalls)
{
    EXPECT_TRUE(await(attention.openFolder(QStringLiteral("/home/ana/Down loads"))));
    // The path becomes a file URL with the space percent-encoded and a slash at the end.
    EXPECT_EQ(launched, QStringList{QStringLiteral("file:///home/ana/Down%20loads/")});
    await(attention.attention(true));
    await(attention.present());
    EXPECT_EQ(calls, (QStringList{QStringLiteral("attention true"), QStringLiteral("present ")}));
}

TEST(WindowControlCalls, MinimizeIsFalseOnAnyError)
{
    MethodChannel window(QStringLiteral("test/window"));
    bool gone = false;
    QStringList calls;
    window.setHandler([&](QString method, QVariant argument) -> QCoro::Task<MethodResult> {
        calls << method + QLatin1Char(' ') + argument.toString();
        if (gone)
            co_return MethodResult::error(QStringLiteral("UNAVAILABLE"), QStringLiteral("No window"));
        co_return MethodResult::success();
    });
    EXPECT_TRUE(await(WindowControl::minimize(&window)));
    gone = true;
    EXPECT_FALSE(await(WindowControl::minimize(&window)));
    // These two report no failure to the caller: the handler still answers with an error, and the
    // test passes only if neither call throws.
    await(WindowControl::present(&window));
    await(WindowControl::setFullscreen(true, &window));
    EXPECT_EQ(calls,
              (QStringList{QStringLiteral("minimize "), QStringLiteral("minimize "), QStringLiteral("present "),
                           QStringLiteral("fullscreen true")}));

    // A channel without a handler counts as a failure too.
    MethodChannel none(QStringLiteral("test/none"));
    EXPECT_FALSE(await(WindowControl::minimize(&none)));
}
