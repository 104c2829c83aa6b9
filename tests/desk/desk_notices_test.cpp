// The desk's transient notices: a session notice repeated within 3 s is dropped, every other one
// counts, and local notes always count.
#include "desk/desk_notices.h"

#include <gtest/gtest.h>

using fv::DeskNotices;

// Sends notices at hand-set millisecond times and checks after each whether it counted, then
// checks that local notes have a counter of their own.
TEST(DeskNotices, ARepeatedNoticeCountsOnlyAfterThreeSeconds)
{
    struct Step {
        const char* text;
        qint64 at;
        bool counted;
    };
    // The wait runs from the last counted notice: 3,999 comes 2,999 ms after 1,000 and is dropped,
    // 4,000 counts. Another text in between ends it, so the repeat at 4,002 counts, and 5,000, 998
    // ms later, does not.
    const std::vector<Step> steps{
        {"Keyboard returned", 1'000, true}, {"Keyboard returned", 3'999, false}, {"Keyboard returned", 4'000, true},
        {"Input blocked", 4'001, true},     {"Keyboard returned", 4'002, true},  {"Keyboard returned", 5'000, false},
    };
    DeskNotices notices;
    int count = 0;
    for (const Step& s : steps) {
        const QString text = QString::fromUtf8(s.text);
        EXPECT_EQ(notices.notify(text, s.at), s.counted) << s.text << " at " << s.at;
        count += s.counted ? 1 : 0;
        EXPECT_EQ(notices.notifyCount(), count) << s.at;
        EXPECT_EQ(notices.lastNotified(), text);
    }
}

TEST(DeskNotices, EveryLocalNoteCountsEvenWithTheSameText)
{
    DeskNotices notices;
    notices.localNotify(QStringLiteral("Session ended"));
    notices.localNotify(QStringLiteral("Session ended"));
    EXPECT_EQ(notices.localNote(), QStringLiteral("Session ended"));
    EXPECT_EQ(notices.localNoteCount(), 2);
    EXPECT_EQ(notices.notifyCount(), 0);
}
