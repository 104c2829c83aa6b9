// The waits a controller keeps after refusals and lockouts, and the texts shown for them.
#include "desk/desk.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "session/request_waits.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <gtest/gtest.h>
#include "support/desk_state.h"

using namespace fv;

namespace {

// Checks how long a controller must hold off before asking a desk again, and what it is told
// meanwhile. The first test feeds end times straight into a RequestWaits and reads back the wait,
// its cause and its text. The other tests use a Desk built on a manual clock and in-memory stores,
// so that stored waits, desk names and the timed clearing of the locked-out state work together.
// Ends are absolute times on that clock, and a wait runs out when the test advances it.
struct Controller {
    ManualClock clock;
    MemoryPreferences prefs;
    MemorySecureStore store;
    // Declared last so that it is destroyed first, while the clock and stores its options point to
    // still exist.
    std::unique_ptr<Desk> client;
    Controller()
    {
        DeskOptions options;
        options.live = false;
        options.clock = &clock;
        options.preferences = &prefs;
        options.secrets = &store;
        client = std::make_unique<Desk>(options);
    }
    // Gives an absolute end time, not a length: 2 is now plus 120,000 ms. Widening before the
    // multiplication keeps the product in 64 bits.
    qint64 inMinutes(int minutes) const { return clock.nowMs() + qint64(minutes) * 60'000; }
};

const QString kDesk = QStringLiteral("123456789");

} // namespace

TEST(Waits, LockoutsRateLimitsAndPairLimitsTable)
{
    struct Case {
        const char* name;
        int lockMin; // 0: none
        int waitMin; // attended rate limit, 0: none
        int pairMin; // unattended pair limit, 0: none
        bool unattended;
        // Milliseconds left, or nullopt when no wait applies to this kind of request.
        std::optional<qint64> wait;
        bool lockout;
        std::optional<QString> text;
    };
    // An unattended request is held by whichever of the three ends last, and that one also picks
    // the text: a lockout of 5 min beats a wait of 2, giving 300,000. An attended request looks at
    // the rate limit alone.
    const std::vector<Case> cases = {
        {"lockout after the wait", 5, 2, 0, true, 300'000, true,
         QStringLiteral("Locked out after too many failed attempts. Try again in 5 min.")},
        {"wait after the lockout", 5, 10, 0, true, 600'000, false,
         QStringLiteral("This desk isn't taking new requests right now. Try again in 10 min.")},
        {"a tie goes to the lockout", 5, 5, 0, true, 300'000, true,
         QStringLiteral("Locked out after too many failed attempts. Try again in 5 min.")},
        {"pair limit after the lockout", 5, 0, 7, true, 420'000, false,
         QStringLiteral("Too many requests to Studio. Wait 7 min before trying again.")},
        {"pair limit after the wait", 0, 2, 3, true, 180'000, false,
         QStringLiteral("Too many requests to Studio. Wait 3 min before trying again.")},
        {"wait after the pair limit", 0, 4, 3, true, 240'000, false,
         QStringLiteral("This desk isn't taking new requests right now. Try again in 4 min.")},
        {"attended ignores lockout and pair limit", 5, 0, 3, false, std::nullopt, false, std::nullopt},
        {"attended wait", 5, 2, 3, false, 120'000, false,
         QStringLiteral("This desk isn't taking new requests right now. Try again in 2 min.")},
    };
    const std::optional<QString> name = QStringLiteral("Studio");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        const auto inMinutes = [&](int minutes) { return clock.nowMs() + qint64(minutes) * 60'000; };
        RequestWaits waits(clock);
        // Written and read in both forms of a desk ID.
        if (c.lockMin)
            waits.lockedOut(kDesk, inMinutes(c.lockMin));
        if (c.waitMin)
            waits.rateLimited(QStringLiteral("123 456 789"), OwnRefusal::none, inMinutes(c.waitMin));
        if (c.pairMin)
            waits.rateLimited(kDesk, OwnRefusal::none, inMinutes(c.pairMin), true);
        EXPECT_EQ(waits.remaining(QStringLiteral("123 456 789"), c.unattended), c.wait);
        EXPECT_EQ(waits.isLockout(kDesk, c.unattended), c.lockout);
        EXPECT_EQ(waits.text(kDesk, std::nullopt, c.unattended, name), c.text);
        // Each wait ends at its own time and the earliest end is checked a little after it.
        const int earliest = std::min(
            {c.lockMin ? c.lockMin : 99, c.waitMin ? c.waitMin : 99, c.pairMin ? c.pairMin : 99});
        // An unset limit counts as 99, above every value in the table, so it cannot be the
        // earliest. With a lockout of 5 and a wait of 2 the delay is 120,000 ms plus the margin.
        EXPECT_EQ(waits.expiryDelay(), std::optional<qint64>(qint64(earliest) * 60'000 + RequestWaits::expiryMarginMs));
        clock.advance(qint64(earliest) * 60'000);
        // Counts the limits that end at this moment: the 5 and 5 tie drops two entries, 5 and 2
        // drops one. An unset limit is 0 and never matches.
        EXPECT_EQ(waits.prune().size(), (c.lockMin == earliest) + (c.waitMin == earliest) + (c.pairMin == earliest));
        // The longest limit in the table is 10 min, so this passes every remaining end.
        clock.advance(10 * 60'000);
        waits.prune();
        EXPECT_TRUE(waits.empty());
        EXPECT_FALSE(waits.remaining(kDesk, true));
        EXPECT_FALSE(waits.expiryDelay());
    }
}

TEST(Waits, TheWaitArgumentGivesTheTimeAndAnEndedWaitGivesNone)
{
    Controller f;
    RequestWaits& waits = f.client->requestWaits();
    waits.rateLimited(kDesk, OwnRefusal::request, f.inMinutes(2));
    // The argument replaces the two minutes still stored: 61,000 ms reads as 1 min 1 s. The
    // wording differs from the table's because the refusal was recorded as OwnRefusal::request.
    EXPECT_EQ(f.client->waitText(kDesk, 61'000),
              std::optional<QString>(
                  QStringLiteral("This desk isn't taking another request from you yet. Try again in 1 min 1 s.")));
    EXPECT_EQ(f.client->waitUntil(kDesk), std::optional<qint64>(f.inMinutes(2)));
    EXPECT_FALSE(f.client->waitText(kDesk, 0));
    // Reaching the end exactly is enough: at 120,000 ms nothing is left to wait for.
    f.clock.advance(120'000);
    EXPECT_FALSE(f.client->waitFor(kDesk));
    EXPECT_FALSE(f.client->waitText(kDesk));
    // The pair limit names the desk as the address book has it, cleaned.
    fvtest::withLists(*f.client, Json::array({Json{{"publicId", "123 456 789"}, {"name", " Studio\u0007 "}}}));
    // Stored as a pair limit, so the text below has to be asked for with the unattended flag.
    waits.rateLimited(kDesk, OwnRefusal::none, f.inMinutes(3), true);
    EXPECT_EQ(f.client->waitText(kDesk, std::nullopt, true),
              std::optional<QString>(QStringLiteral("Too many requests to Studio. Wait 3 min before trying again.")));
}

TEST(Waits, AnEndedLockoutOfTheDeskAskedLastClearsTheLockedOutState)
{
    Controller f;
    Desk& client = *f.client;
    fvtest::requested(client, kDesk);
    fvtest::withControllerAuth(client, ControllerAuthState::lockedOut, QStringLiteral("Locked out"));
    fvtest::withStatus(client, QStringLiteral("Locked out"));
    client.requestWaits().lockedOut(kDesk, f.inMinutes(1));
    // The lockout was written directly into the waits, so the test arms the expiry itself.
    client.scheduleWaitExpiry();
    f.clock.advance(60'000);
    EXPECT_EQ(client.controllerAuthState(), ControllerAuthState::lockedOut);
    // The lockout is over at 60,000 ms, but the check runs a margin later, so the state still
    // stands above and is cleared within these 50 ms.
    f.clock.advance(50);
    EXPECT_EQ(client.controllerAuthState(), ControllerAuthState::none);
    EXPECT_TRUE(client.controllerAuthMessage().isEmpty());
    EXPECT_EQ(client.statusText(), QStringLiteral("Offline"));
    EXPECT_TRUE(client.requestWaits().empty());
}

TEST(Waits, DeskNamesComeFromTheAddressBookThenTheHistory)
{
    Controller f;
    Desk& client = *f.client;
    // The entry that is not an object is passed over, and a name made of a control character alone
    // counts as no name, so the search goes on to the history.
    fvtest::withLists(client,
                      Json::array({"not an entry", Json{{"publicId", "123456789"}, {"name", "\u0007"}},
                                   Json{{"publicId", "987654321"}, {"name", "Office"}}}),
                      Json::array({Json{{"hostPublicId", "123 456 789"}, {"hostName", " Studio "}}}));
    EXPECT_EQ(client.deskName(QStringLiteral("987 654 321")), std::optional<QString>(QStringLiteral("Office")));
    EXPECT_EQ(client.deskName(kDesk), std::optional<QString>(QStringLiteral("Studio")));
    EXPECT_FALSE(client.deskName(QStringLiteral("111111111")));
    EXPECT_FALSE(client.deskName(QString()));
}
