// The service's announcement: the record's rules, and how the configuration and the
// `authenticated` message combine, signed in and not, with endpoints, end times and dismissals.
#include "desk/announcements.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

// Covers two things: reading a single announcement record, and the bookkeeping that decides which
// announcement is on display. Records built by note() go either straight into
// Announcement::fromJson() or into an Announcements object through fromConfig() and fromSocket(),
// and shownId() reduces the outcome to an id, or to nothing. The current time is passed in as the
// fixed kNow, so end times compare the same on every run. In the Announcements tests the order of
// calls is the subject, because each call works on the state left by the earlier ones.
const QString kOrigin = QStringLiteral("https://console.example.test:8443");
const QString kEndpoint = QStringLiteral("https://api.example.test");
const QDateTime kNow = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

Json note(const std::string& id, const std::string& text = "Planned maintenance tonight")
{
    return Json{{"id", id}, {"text", text}};
}

std::optional<QString> shownId(const Announcements& a, const QString& endpoint = kEndpoint)
{
    const auto shown = a.shown(kNow, endpoint);
    return shown ? std::optional<QString>(shown->id) : std::nullopt;
}

TEST(Announcement, TheRecordIsReadByItsRules)
{
    // Starts from a valid record and sets one field, so the outcome of a case depends on that
    // field alone.
    auto with = [](const char* key, Json value) {
        Json record = note("a1");
        record[key] = std::move(value);
        return record;
    };
    // A bad id or text rejects the whole record, while a bad level, link or end time costs only
    // that field: "Warning" falls back to info, and a foreign link is dropped with the text kept.
    // Text is cut rather than refused, so 300 characters come back as 280. Runs of whitespace, the
    // no-break space included, become one blank and the ends are trimmed.
    const struct {
        const char* name;
        Json value;
        bool valid;
        QString text;
        AnnouncementLevel level;
        std::optional<QString> link;
        bool ends;
    } cases[] = {
        {"plain", note("a1"), true, QStringLiteral("Planned maintenance tonight"), AnnouncementLevel::info,
         std::nullopt, false},
        {"runs of blanks", note("a1", "  Two\n lines\t\u00a0here  "), true, QStringLiteral("Two lines here"),
         AnnouncementLevel::info, std::nullopt, false},
        {"300 code points", note("a1", std::string(300, 'x')), true, QString(280, u'x'), AnnouncementLevel::info,
         std::nullopt, false},
        {"blank text", note("a1", " \n\t"), false, {}, {}, {}, false},
        {"no text", Json{{"id", "a1"}}, false, {}, {}, {}, false},
        {"empty id", note(""), false, {}, {}, {}, false},
        {"id of 129", note(std::string(129, 'i')), false, {}, {}, {}, false},
        {"id a number", Json{{"id", 7}, {"text", "x"}}, false, {}, {}, {}, false},
        {"not an object", Json("a1"), false, {}, {}, {}, false},
        {"warning", with("level", "warning"), true, QStringLiteral("Planned maintenance tonight"),
         AnnouncementLevel::warning, std::nullopt, false},
        {"Warning capitalised", with("level", "Warning"), true, QStringLiteral("Planned maintenance tonight"),
         AnnouncementLevel::info, std::nullopt, false},
        {"maintenance", with("level", "maintenance"), true, QStringLiteral("Planned maintenance tonight"),
         AnnouncementLevel::maintenance, std::nullopt, false},
        {"link on the console", with("linkUrl", "https://console.example.test:8443/status"), true,
         QStringLiteral("Planned maintenance tonight"), AnnouncementLevel::info,
         QStringLiteral("https://console.example.test:8443/status"), false},
        {"foreign link", with("linkUrl", "https://elsewhere.example.org/status"), true,
         QStringLiteral("Planned maintenance tonight"), AnnouncementLevel::info, std::nullopt, false},
        {"http link to a public host", with("linkUrl", "http://console.example.test:8443/status"), true,
         QStringLiteral("Planned maintenance tonight"), AnnouncementLevel::info, std::nullopt, false},
        {"end time", with("endsAt", "2026-05-01T13:00:00Z"), true, QStringLiteral("Planned maintenance tonight"),
         AnnouncementLevel::info, std::nullopt, true},
        {"unreadable end time", with("endsAt", "tonight"), true, QStringLiteral("Planned maintenance tonight"),
         AnnouncementLevel::info, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = Announcement::fromJson(c.value, kOrigin);
        // A mismatch here ends the whole test, so the rows after it are not checked either.
        ASSERT_EQ(read.has_value(), c.valid);
        // Rejected rows carry empty placeholders for the remaining columns, so there is nothing to
        // compare.
        if (!read)
            continue;
        EXPECT_EQ(read->text, c.text);
        EXPECT_EQ(read->level, c.level);
        EXPECT_EQ(read->link ? std::optional<QString>(read->link->toString()) : std::nullopt, c.link);
        EXPECT_EQ(read->endsAt.has_value(), c.ends);
    }
}

TEST(Announcements, ThePastEndHidesAndTheEndpointDecides)
{
    Announcements a;
    Json ended = note("old");
    // One second before kNow, which is 12:00:00 UTC, so this otherwise valid record is already
    // over.
    ended["endsAt"] = "2026-05-01T11:59:59Z";
    a.fromConfig(ended, kEndpoint, kOrigin);
    EXPECT_EQ(shownId(a), std::nullopt);
    a.fromConfig(note("a1"), kEndpoint, kOrigin);
    EXPECT_EQ(shownId(a), QStringLiteral("a1"));
    // Another endpoint sees nothing until one of its sources delivers.
    EXPECT_EQ(shownId(a, QStringLiteral("https://other.example.test")), std::nullopt);
    // An empty message for the other endpoint is enough to move the state there: a1, held for
    // kEndpoint until now, is gone when that endpoint is asked again.
    a.fromSocket(Json(), QStringLiteral("https://other.example.test"), kOrigin, false);
    EXPECT_EQ(shownId(a), std::nullopt);
}

TEST(Announcements, TheAuthenticatedMessageDecidesOnlyWhileSignedIn)
{
    // Not signed in: a message without one leaves the configuration's.
    Announcements out;
    out.fromConfig(note("A"), kEndpoint, kOrigin);
    out.fromSocket(Json(), kEndpoint, kOrigin, false);
    EXPECT_EQ(shownId(out), QStringLiteral("A"));

    // Signed in: the same message hides it, also at the next poll.
    Announcements in;
    in.fromConfig(note("A"), kEndpoint, kOrigin);
    in.fromSocket(Json(), kEndpoint, kOrigin, true);
    EXPECT_EQ(shownId(in), std::nullopt);
    in.fromConfig(note("A"), kEndpoint, kOrigin);
    EXPECT_EQ(shownId(in), std::nullopt);

    // Signed in with B while the configuration has A: B, then nothing at the next poll, then A
    // again once a message carries it.
    Announcements both;
    both.fromConfig(note("A"), kEndpoint, kOrigin);
    both.fromSocket(note("B"), kEndpoint, kOrigin, true);
    EXPECT_EQ(shownId(both), QStringLiteral("B"));
    both.fromConfig(note("A"), kEndpoint, kOrigin);
    EXPECT_EQ(shownId(both), std::nullopt);
    both.fromSocket(note("A"), kEndpoint, kOrigin, true);
    // The same poll hid everything a moment ago, when the last message carried B; now that the
    // message carried A too, A stays.
    both.fromConfig(note("A"), kEndpoint, kOrigin);
    EXPECT_EQ(shownId(both), QStringLiteral("A"));
}

TEST(Announcements, TheTwentyFirstDismissalFreesTheFirst)
{
    Announcements a;
    for (int i = 1; i <= 21; ++i) {
        a.fromConfig(note("n" + std::to_string(i)), kEndpoint, kOrigin);
        // dismiss() acts on what is shown at that time for that endpoint, so each round has to
        // configure its record first.
        EXPECT_TRUE(a.dismiss(kNow, kEndpoint));
        EXPECT_EQ(shownId(a), std::nullopt);
    }
    // 21 ids went in and 20 are held, oldest in front: n1 fell out and n2 moved up.
    EXPECT_EQ(a.dismissed().size(), 20);
    EXPECT_EQ(a.dismissed().front(), QStringLiteral("n2"));
    // n1 shows again because its dismissal is no longer remembered, while n2, the oldest one still
    // held, stays hidden.
    a.fromConfig(note("n1"), kEndpoint, kOrigin);
    EXPECT_EQ(shownId(a), QStringLiteral("n1"));
    a.fromConfig(note("n2"), kEndpoint, kOrigin);
    EXPECT_EQ(shownId(a), std::nullopt);
    // With n2 hidden there is nothing on display to dismiss, which the return value reports.
    EXPECT_FALSE(a.dismiss(kNow, kEndpoint));
}

} // namespace
