// Sentences and short texts formed from protocol values. Runs with TZ=UTC; times that depend on
// the chosen zone pick it explicitly.
#include "text/protocol_texts.h"
#include "text/zone.h"

#include "support/qt_printers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

QStringList set(std::initializer_list<const char*> names)
{
    QStringList list;
    for (const char* name : names)
        list << s(name);
    return list;
}

TEST(ProtocolTexts, PermissionChanges)
{
    const QStringList all = set({"screen.view", "input.control", "chat", "files.send", "files.receive",
                                 "clipboard.write", "clipboard.read", "audio.listen"});
    EXPECT_EQ(fv::permissionChangeNotice(
                  s("Ann"), all, set({"screen.view", "chat", "clipboard.write", "clipboard.read", "audio.listen"})),
              s("Ann turned off keyboard and mouse control. You can still view the screen. "
                "Ann turned off file transfer."));
    EXPECT_EQ(fv::permissionChangeNotice(s("Ann"), set({"screen.view", "files.send", "files.receive"}),
                                         set({"screen.view", "files.receive"})),
              s("Ann turned off sending files to this desk."));
    EXPECT_EQ(fv::permissionChangeNotice(s("Ann"), set({"audio.listen", "chat", "clipboard.read", "screen.view"}),
                                         set({"screen.view"})),
              s("Ann turned off computer audio, chat and getting clipboard text."));
    EXPECT_EQ(fv::permissionChangeNotice(s("  "), set({"screen.view"}), set({"screen.view", "input.control", "chat"})),
              s("The host allowed keyboard and mouse control. The host allowed chat."));
    EXPECT_EQ(fv::permissionChangeNotice(s("Bo"), set({"chat"}), set({"files.send", "files.receive"})),
              s("Bo turned off chat. Bo allowed file transfer."));
    EXPECT_EQ(fv::permissionChangeNotice(s("Ann"), all, all), std::nullopt);
    EXPECT_EQ(fv::permissionChangeNotice(s("Ann"), set({"screen.view", "chat"}), set({"chat"})), std::nullopt);
}

TEST(ProtocolTexts, RefusedInputAndMinimize)
{
    EXPECT_EQ(fv::inputBlockedText("host_busy"),
              s("The host couldn't keep up, so the rest of your typing was dropped."));
    EXPECT_EQ(fv::inputBlockedText("host_secure_input"),
              s("The host is typing in a password field, which can't be typed into remotely. Click somewhere "
                "else on the host to continue."));
    EXPECT_EQ(fv::inputBlockedText("something_else"), std::nullopt);
    EXPECT_EQ(fv::inputBlockedText(3), std::nullopt);
    EXPECT_EQ(fv::minimizeRefusedText("too_soon"), s("The host did not minimize Farolivent: try again in a moment"));
    EXPECT_EQ(fv::minimizeRefusedText(Json()),
              s("The host did not minimize Farolivent: that desk cannot minimize its window"));
    EXPECT_EQ(fv::minimizedForText(s("Ann")), s("Minimised at Ann's request"));
}

TEST(ProtocolTexts, RequestRefusalsAndWaits)
{
    using fv::OwnRefusal;
    EXPECT_EQ(fv::cooldownMessage(OwnRefusal::request, 1200ms),
              s("This desk isn't taking another request from you yet. Try again in 2 s."));
    EXPECT_EQ(fv::cooldownMessage(OwnRefusal::none, 0ms),
              s("This desk isn't taking new requests right now. Try again in 1 s."));
    EXPECT_EQ(fv::cooldownMessage(OwnRefusal::none, 300ms),
              s("This desk isn't taking new requests right now. Try again in 1 s."));
    EXPECT_EQ(fv::cooldownMessage(OwnRefusal::signIn, 90s, s("Ann"), true),
              s("Wait 1 min 30 s before signing in to this desk again."));
    EXPECT_EQ(fv::cooldownMessage(OwnRefusal::request, 61s, s(" Ann\u202E "), true),
              s("Too many requests to Ann. Wait 1 min 1 s before trying again."));
    EXPECT_EQ(fv::cooldownMessage(OwnRefusal::none, 5s, std::nullopt, true),
              s("Too many requests to this desk. Wait 5 s before trying again."));
    EXPECT_EQ(fv::lockoutCountdown(299001ms), s("Locked out after too many failed attempts. Try again in 5 min."));

    const auto message = [](const char* code, std::optional<qint64> retry, bool unattended) {
        return fv::sessionRequestMessage(s(code), s("Ann"), OwnRefusal::request, false, retry, unattended);
    };
    EXPECT_EQ(message("RATE_LIMITED", 30, false),
              s("This desk isn't taking another request from you yet. Try again in 30 s."));
    EXPECT_EQ(message("RATE_LIMITED", 0, false),
              s("Too many connection requests. Wait a few minutes before trying again."));
    EXPECT_EQ(message("RATE_LIMITED", std::nullopt, true),
              s("Too many unattended connection attempts to this desk. Wait a few minutes before trying again."));
    EXPECT_EQ(message("TARGET_UNAVAILABLE", std::nullopt, false),
              s("This desk is not available. It may be offline, busy or the ID may be wrong."));
    EXPECT_EQ(message("CAPABILITY_UNAVAILABLE", std::nullopt, true), s("That desk cannot share its screen."));
    EXPECT_EQ(message("FORBIDDEN", 10, false), std::nullopt);
}

TEST(ProtocolTexts, UnreadAndCaptureLabels)
{
    EXPECT_EQ(fv::unreadText(1, false), s("1 new message"));
    EXPECT_EQ(fv::unreadText(0, false), s(""));
    EXPECT_EQ(fv::unreadText(3, true), s("3 new messages · File offer waiting"));
    EXPECT_EQ(fv::unreadText(0, true), s("File offer waiting"));
    EXPECT_EQ(fv::unreadName(s("Ann"), 2, false), s("Ann, 2 new messages"));
    EXPECT_EQ(fv::unreadName(s("Ann"), 0, false), s("Ann"));
    EXPECT_EQ(fv::captureSourceLabel(s("ignored"), true, 2, 1), s("Screen 2"));
    EXPECT_EQ(fv::captureSourceLabel(s("ignored"), true, 1, 0), s("Entire screen"));
    EXPECT_EQ(fv::captureSourceLabel(s("  "), false, 2, 0), s("Untitled window"));
    EXPECT_EQ(fv::captureSourceLabel(s(" Editor "), false, 2, 0), s("Editor"));
}

TEST(ProtocolTexts, Durations)
{
    const struct {
        long long seconds;
        const char* text;
    } cases[] = {{0, "0 s"},    {59, "59 s"},        {60, "1 min"},        {61, "1 min 1 s"}, {3599, "59 min 59 s"},
                 {3600, "1 h"}, {3690, "1 h 1 min"}, {90061, "25 h 1 min"}};
    for (const auto& c : cases)
        EXPECT_EQ(fv::formatDuration(std::chrono::seconds(c.seconds)), s(c.text)) << c.seconds;
    EXPECT_EQ(fv::formatDuration(59999ms), s("59 s"));
    EXPECT_EQ(fv::formatDuration(-1ms), s(""));
    EXPECT_EQ(fv::inactivityWarningText(12), s("Ending in 12 s — no activity"));
}

class ZoneTexts : public ::testing::Test {
protected:
    void SetUp() override { fv::setTimeZone(QStringLiteral("UTC")); }
    void TearDown() override { fv::setTimeZone(QStringLiteral("auto")); }
};

TEST_F(ZoneTexts, SessionTimes)
{
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {"2025-03-05T14:07:09Z", "3/5/2025, 2:07:09 PM"},
        {"2025-03-05T14:07:09.123456Z", "3/5/2025, 2:07:09 PM"},
        {"2025-03-05T00:00:00Z", "3/5/2025, 12:00:00 AM"},
        {"2025-03-05T12:00:00Z", "3/5/2025, 12:00:00 PM"},
        {"2025-03-05T16:37:09+02:30", "3/5/2025, 2:07:09 PM"},
        {"2025-03-05 14:07:09z", "3/5/2025, 2:07:09 PM"},
        {"20250305T140709Z", "3/5/2025, 2:07:09 PM"},
        {"2025-03-05", "3/5/2025, 12:00:00 AM"}, // local midnight; the process runs in UTC
        {"yesterday", "—"},
        {"2025-02-30T00:00:00Z", "—"},
        {"2025-03-05T25:00:00Z", "—"},
        {"", "—"},
        {1741183629000, "—"},
        {Json(), "—"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv::formatSessionTime(c.value), s(c.text)) << c.value.dump();

    fv::setTimeZone(QStringLiteral("Asia/Kolkata"));
    EXPECT_EQ(fv::formatSessionTime("2025-03-05T20:00:00Z"), s("3/6/2025, 1:30:00 AM"));
}

TEST_F(ZoneTexts, NoteTimes)
{
    const QDateTime now(QDate(2026, 3, 7), QTime(15, 0), Qt::UTC);
    EXPECT_EQ(fv::noteTime(QDateTime(QDate(2026, 3, 7), QTime(0, 5), Qt::UTC), now), s("12:05 AM"));
    EXPECT_EQ(fv::noteTime(QDateTime(QDate(2026, 3, 6), QTime(23, 59), Qt::UTC), now), s("3/6/2026, 11:59 PM"));
    // In Kolkata 20:00 UTC on the 6th is already the 7th, like now.
    fv::setTimeZone(QStringLiteral("Asia/Kolkata"));
    EXPECT_EQ(fv::noteTime(QDateTime(QDate(2026, 3, 6), QTime(20, 0), Qt::UTC), now), s("1:30 AM"));
}

TEST_F(ZoneTexts, SessionAndHistoryDurations)
{
    EXPECT_EQ(fv::sessionDuration("2025-03-05T14:00:00Z", "2025-03-05T14:01:30.999Z"), s("1 min 30 s"));
    EXPECT_EQ(fv::sessionDuration("2025-03-05T14:00:00Z", "2025-03-05T13:59:59Z"), s(""));
    EXPECT_EQ(fv::sessionDuration("2025-03-05T14:00:00Z", "later"), s(""));
    EXPECT_EQ(fv::sessionDuration(5, "2025-03-05T14:00:00Z"), s(""));

    Json entry = {
        {"acceptedAt", "2025-03-05T14:00:00Z"}, {"endedAt", "2025-03-05T14:01:30Z"}, {"reason", "host_stopped"}};
    EXPECT_EQ(fv::historyDuration(entry), s("1 min 30 s"));
    entry["connectedAt"] = nullptr;
    EXPECT_EQ(fv::historyDuration(entry), s("1 min 30 s"));
    entry["connectedAt"] = "2025-03-05T14:01:00Z";
    EXPECT_EQ(fv::historyDuration(entry), s("30 s"));
    entry["reason"] = "authentication_failed";
    EXPECT_EQ(fv::historyDuration(entry), s(""));
    EXPECT_EQ(fv::historyDuration(Json{{"endedAt", "2025-03-05T14:01:30Z"}}), s(""));
    EXPECT_EQ(fv::historyDuration(Json("entry")), s(""));
}

TEST(ProtocolTexts, RefusalKinds)
{
    using fv::OwnRefusal;
    const std::optional<QString> controller = s("controller");
    const std::optional<QString> host = s("host");
    EXPECT_EQ(fv::refusalOf(true, host, std::nullopt, s(" authentication_failed "), true), OwnRefusal::signIn);
    EXPECT_EQ(fv::refusalOf(false, controller, std::nullopt, s("host_rejected"), false), OwnRefusal::request);
    EXPECT_EQ(fv::refusalOf(false, std::nullopt, std::nullopt, s("request_timeout"), false), OwnRefusal::request);
    EXPECT_EQ(fv::refusalOf(false, host, 20s, s("host_stopped"), false), OwnRefusal::none);
    EXPECT_EQ(fv::refusalOf(false, controller, 10s, s("request_cancelled"), false), OwnRefusal::request);
    EXPECT_EQ(fv::refusalOf(false, controller, 9900ms, s("request_cancelled"), false), OwnRefusal::none);
    EXPECT_EQ(fv::refusalOf(false, controller, std::nullopt, s("request_cancelled"), false), OwnRefusal::none);
    EXPECT_EQ(fv::refusalOf(true, controller, 12s, s("controller_stopped"), true), OwnRefusal::request);
    EXPECT_EQ(fv::refusalOf(false, controller, 0s, s("controller_stopped"), true, 34s), OwnRefusal::signIn);
    EXPECT_EQ(fv::refusalOf(false, controller, 0s, s("controller_stopped"), true, 35s), OwnRefusal::none);
    EXPECT_EQ(fv::refusalOf(false, controller, 0s, s("controller_stopped"), true), OwnRefusal::signIn);
}

TEST(ProtocolTexts, VideoPoint)
{
    // A 1920 × 1080 picture in a 1000 × 500 view is 888.9 × 500 with bars of 55.6 on each side.
    const auto centre = fv::videoPoint(500, 250, 1000, 500, 1920, 1080);
    ASSERT_TRUE(centre);
    EXPECT_DOUBLE_EQ((*centre)[0], 0.5);
    EXPECT_DOUBLE_EQ((*centre)[1], 0.5);
    const auto corner = fv::videoPoint(1000.0 / 18.0, 0, 1000, 500, 1920, 1080);
    ASSERT_TRUE(corner);
    EXPECT_NEAR((*corner)[0], 0.0, 1e-12);
    EXPECT_FALSE(fv::videoPoint(30, 250, 1000, 500, 1920, 1080));
    EXPECT_FALSE(fv::videoPoint(970, 250, 1000, 500, 1920, 1080));
    EXPECT_FALSE(fv::videoPoint(500, 501, 1000, 500, 1920, 1080));
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(fv::videoPoint(500, 250, 0, 500, 1920, 1080));
    EXPECT_FALSE(fv::videoPoint(500, 250, 1000, 500, inf, 1080));
    EXPECT_FALSE(fv::videoPoint(500, 250, 1000, 500, 1920, std::nan("")));
    EXPECT_FALSE(fv::videoPoint(std::nan(""), 250, 1000, 500, 1920, 1080));
}

} // namespace
