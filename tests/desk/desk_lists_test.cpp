// The lists a desk reads: the shapes of the address book answer, when the book is stale, the
// history generation and the missed requests, each change reported once.
#include "desk/desk_lists.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <optional>

using fv::DeskLists;
using Json = DeskLists::Json;

// Feeds service answers to DeskLists and parseMissed() and checks what is kept of them. Storing an
// answer brings it into list form, so a malformed one leaves an empty list instead of the earlier
// content. addressBookRead() notes when the book was read and returns a new history generation,
// and addressBookStale() measures the book's age from that moment. The callback given to the
// constructor runs when lists are stored or cleared, but not when a read is noted.
TEST(DeskLists, AddressBookAnswersOfEveryShape)
{
    const Json entry = Json{{"publicId", "123456789"}, {"name", "Studio"}};
    struct Case {
        const char* name;
        Json answer;
        Json book;
    };
    // "entries" wins over "devices" as soon as it is present, even when it is not a list:
    // {"entries": "x"} beside a good "devices" gives an empty book.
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
        // A good book is stored first, so a bad answer has to replace it with an empty list and
        // cannot pass by leaving it alone.
        lists.setLists(Json::array({entry}), Json::array());
        lists.setLists(c.answer, Json::array({Json{{"id", "s1"}}}));
        EXPECT_EQ(lists.addressBook(), c.book) << c.name;
        // The history comes through whatever the shape of the book delivered with it.
        EXPECT_EQ(lists.sessionHistory(), Json::array({Json{{"id", "s1"}}})) << c.name;
    }
}

TEST(DeskLists, TheAddressBookIsStaleWhenNeverReadOrOlderThanFifteenSeconds)
{
    DeskLists lists;
    // Never read is a state of its own: a read time of 0 would give an age of 0 here and look
    // fresh.
    EXPECT_TRUE(lists.addressBookStale(0));
    EXPECT_EQ(lists.addressBookRead(1'000), 1);
    struct Case {
        qint64 now;
        bool stale;
    };
    // Read at 1,000 ms, the book is exactly 15,000 ms old at 16,000 and still fresh; one
    // millisecond more makes it stale.
    for (const Case& c : std::vector<Case>{{1'000, false}, {16'000, false}, {16'001, true}, {100'000, true}})
        EXPECT_EQ(lists.addressBookStale(c.now), c.stale) << c.now;
    // Each read numbers the history anew.
    EXPECT_EQ(lists.addressBookRead(20'000), 2);
    EXPECT_EQ(lists.historyGeneration(), 2);
    EXPECT_EQ(lists.addressBookAt(), 20'000);
    // 35,000 - 20,000 is again exactly 15,000 ms, counted from the latest read and not the first.
    EXPECT_FALSE(lists.addressBookStale(35'000));
}

TEST(DeskLists, MissedRequestsAreAListOrNothingAndEveryChangeIsReported)
{
    int changes = 0;
    DeskLists lists([&] { ++changes; });
    lists.setMissed(Json::array({Json{{"at", "2026-03-05T14:07:09Z"}, {"controllerName", "Laptop"}}}));
    ASSERT_EQ(lists.missed().size(), 1);
    EXPECT_EQ(lists.missed().front().controllerName, QStringLiteral("Laptop"));
    // An object in place of a list clears the request stored before it.
    lists.setMissed(Json{{"sessionId", "s2"}});
    EXPECT_TRUE(lists.missed().isEmpty());
    lists.clearMissed();
    lists.setLists(Json::array(), Json::array());
    // Two setMissed(), one clearMissed() and one setLists() make four. clearMissed() reports even
    // though the list was already empty.
    EXPECT_EQ(changes, 4);
    // Noting a read changes nothing shown yet: the answers follow.
    lists.addressBookRead(5);
    EXPECT_EQ(changes, 4);
}

TEST(MissedRequests, RecordsAreReadByTheirRules)
{
    using fv::MissedRequest;
    const QDateTime at = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::UTC);
    const Json base = Json{{"at", "2026-03-05T14:07:09Z"},
                           {"controllerName", "Laptop"},
                           {"controllerPublicId", "123456789"},
                           {"mode", "unattended"}};
    auto with = [&](const char* key, Json value) {
        Json record = base;
        // A discarded value marks a key to be removed, since null would still leave the key in the
        // record.
        if (value.is_discarded())
            record.erase(key);
        else
            record[key] = value;
        return record;
    };
    const Json absent = Json(Json::value_t::discarded);
    // Only a missing or unreadable time, or a record that is no object, drops the entry. Other
    // faults touch one field: a name of 100 characters is cut to 80, a public id that is not
    // exactly nine digits becomes empty, and a mode other than the exact "unattended" reads as
    // false.
    const struct {
        const char* name;
        Json record;
        std::optional<MissedRequest> read;
    } cases[] = {
        {"complete", base, MissedRequest{at, QStringLiteral("Laptop"), QStringLiteral("123456789"), true}},
        {"at a number", with("at", 1700000000), std::nullopt},
        {"at not a time", with("at", "yesterday"), std::nullopt},
        {"no at", with("at", absent), std::nullopt},
        {"not an object", Json("2026-03-05T14:07:09Z"), std::nullopt},
        {"name of 100", with("controllerName", std::string(100, 'n')),
         MissedRequest{at, QString(80, u'n'), QStringLiteral("123456789"), true}},
        {"name a number", with("controllerName", 7), MissedRequest{at, QString(), QStringLiteral("123456789"), true}},
        {"eight digits", with("controllerPublicId", "12345678"),
         MissedRequest{at, QStringLiteral("Laptop"), QString(), true}},
        {"nine with a blank", with("controllerPublicId", "1234 56789"),
         MissedRequest{at, QStringLiteral("Laptop"), QString(), true}},
        {"ten digits", with("controllerPublicId", "1234567890"),
         MissedRequest{at, QStringLiteral("Laptop"), QString(), true}},
        {"attended", with("mode", "attended"),
         MissedRequest{at, QStringLiteral("Laptop"), QStringLiteral("123456789"), false}},
        {"no mode", with("mode", absent),
         MissedRequest{at, QStringLiteral("Laptop"), QStringLiteral("123456789"), false}},
        {"capitalised mode", with("mode", "Unattended"),
         MissedRequest{at, QStringLiteral("Laptop"), QStringLiteral("123456789"), false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MissedRequest> read = fv::parseMissed(Json::array({c.record}));
        if (!c.read) {
            EXPECT_TRUE(read.isEmpty());
            continue;
        }
        ASSERT_EQ(read.size(), 1);
        // Compared on its own first, so that a wrong time is told apart from a wrong field
        // elsewhere.
        EXPECT_EQ(read.front().at, c.read->at);
        EXPECT_EQ(read.front(), *c.read);
    }
}

TEST(MissedRequests, OnlyTheLastTwentyAreLookedAt)
{
    // Names each record by its position and leaves the time out of the last withoutAt ones:
    // records(25, 3) has none in desk 22 to desk 24.
    auto records = [](int count, int withoutAt) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) {
            Json record = Json{{"controllerName", "desk " + std::to_string(i)}};
            if (i < count - withoutAt)
                record["at"] = "2026-03-05T14:07:09Z";
            list.push_back(record);
        }
        return list;
    };
    const QList<fv::MissedRequest> last = fv::parseMissed(records(25, 0));
    ASSERT_EQ(last.size(), 20);
    // Of desk 0 to desk 24 the first five are passed over, and the order is kept.
    EXPECT_EQ(last.front().controllerName, QStringLiteral("desk 5"));
    EXPECT_EQ(last.back().controllerName, QStringLiteral("desk 24"));
    // The limit comes before the check of each record: the last 20 are desk 5 to desk 24, three of
    // them have no time, and 17 remain. Checking first would leave 22 and then give 20.
    EXPECT_EQ(fv::parseMissed(records(25, 3)).size(), 17);
    for (const Json& notAList : {Json(), Json::object(), Json("missed")})
        EXPECT_TRUE(fv::parseMissed(notAList).isEmpty()) << notAList.dump();
}
