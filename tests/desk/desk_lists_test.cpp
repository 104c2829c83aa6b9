// The lists a desk reads: the shapes of the address book answer, when the book is stale, the
// history generation and the missed requests, each change reported once.
#include "desk/desk_lists.h"

#include <gtest/gtest.h>

using fv::DeskLists;
using Json = DeskLists::Json;

TEST(DeskLists, AddressBookAnswersOfEveryShape)
{
    const Json entry = Json{{"publicId", "123456789"}, {"name", "Studio"}};
    struct Case {
        const char* name;
        Json answer;
        Json book;
    };
    const std::vector<Case> cases{
        {"a list", Json::array({entry}), Json::array({entry})},
        {"entries", Json{{"entries", Json::array({entry})}}, Json::array({entry})},
        {"devices", Json{{"devices", Json::array({entry})}}, Json::array({entry})},
        {"entries first", Json{{"devices", Json::array()}, {"entries", Json::array({entry})}}, Json::array({entry})},
        {"entries not a list", Json{{"entries", "x"}, {"devices", Json::array({entry})}}, Json::array()},
        {"another object", Json{{"items", Json::array({entry})}}, Json::array()},
        {"a string", Json("book"), Json::array()},
        {"null", Json(), Json::array()},
    };
    for (const Case& c : cases) {
        DeskLists lists;
        lists.setLists(Json::array({entry}), Json::array());
        lists.setLists(c.answer, Json::array({Json{{"id", "s1"}}}));
        EXPECT_EQ(lists.addressBook(), c.book) << c.name;
        EXPECT_EQ(lists.sessionHistory(), Json::array({Json{{"id", "s1"}}})) << c.name;
    }
}

TEST(DeskLists, TheAddressBookIsStaleWhenNeverReadOrOlderThanFifteenSeconds)
{
    DeskLists lists;
    EXPECT_TRUE(lists.addressBookStale(0));
    EXPECT_EQ(lists.addressBookRead(1'000), 1);
    struct Case {
        qint64 now;
        bool stale;
    };
    for (const Case& c : std::vector<Case>{{1'000, false}, {16'000, false}, {16'001, true}, {100'000, true}})
        EXPECT_EQ(lists.addressBookStale(c.now), c.stale) << c.now;
    // Each read numbers the history anew.
    EXPECT_EQ(lists.addressBookRead(20'000), 2);
    EXPECT_EQ(lists.historyGeneration(), 2);
    EXPECT_EQ(lists.addressBookAt(), 20'000);
    EXPECT_FALSE(lists.addressBookStale(35'000));
}

TEST(DeskLists, MissedRequestsAreAListOrNothingAndEveryChangeIsReported)
{
    int changes = 0;
    DeskLists lists([&] { ++changes; });
    const Json missed = Json::array({Json{{"sessionId", "s1"}}});
    lists.setMissed(missed);
    EXPECT_EQ(lists.missed(), missed);
    lists.setMissed(Json{{"sessionId", "s2"}});
    EXPECT_EQ(lists.missed(), Json::array());
    lists.setDismissedAnnouncements({QStringLiteral("a1")});
    EXPECT_EQ(lists.dismissedAnnouncements(), QStringList{QStringLiteral("a1")});
    lists.setLists(Json::array(), Json::array());
    EXPECT_EQ(changes, 4);
    // Noting a read changes nothing shown yet: the answers follow.
    lists.addressBookRead(5);
    EXPECT_EQ(changes, 4);
}
