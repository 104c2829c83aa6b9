/*
 * Checks the decisions behind a consent answer without a desk, service or clock. A ConsentChoice
 * turns its flags into capability names, and consentGrant narrows them by what the host has, what
 * was asked for and what the share allows. requestWindow turns the two timestamps of a request
 * into milliseconds, and shareIsControllable decides whether input can be aimed at a share. Lists
 * are compared whole, so their order counts as behaviour.
 */
#include "session/consent_prompt.h"

#include <gtest/gtest.h>

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {
QStringList caps(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* n : names)
        out << QString::fromLatin1(n);
    return out;
}
// Both lists hold the same eight names, but input.control is seventh here and second in requested.
// Comparing a grant with local therefore also proves whose order it follows.
const QStringList local = caps({"screen.view", "chat", "files.send", "files.receive", "clipboard.write",
                                "clipboard.read", "input.control", "audio.listen"});
const QStringList requested = caps({"screen.view", "input.control", "chat", "files.send", "files.receive",
                                    "clipboard.read", "clipboard.write", "audio.listen"});
} // namespace

TEST(ConsentChoice, DefaultAndFullChoices)
{
    EXPECT_EQ(ConsentChoice{}.capabilities(), caps({"screen.view", "chat", "files.send", "files.receive"}));
    const ConsentChoice all{true, true, true, true, true, true, true};
    EXPECT_EQ(all.capabilities(),
              caps({"screen.view", "input.control", "chat", "files.send", "files.receive", "clipboard.write",
                    "clipboard.read", "audio.listen"}));
}

TEST(ConsentGrant, FollowsLocalOrderAndDropsWhatCannotBeGiven)
{
    const ConsentChoice all{true, true, true, true, true, true, true};
    EXPECT_EQ(consentGrant(true, all, true, local, requested), local);
    // Control on a screen the helper cannot address, sound without an audio track.
    EXPECT_EQ(consentGrant(false, all, false, local, requested),
              caps({"screen.view", "chat", "files.send", "files.receive", "clipboard.write", "clipboard.read"}));
    // Only what was both requested and chosen.
    EXPECT_EQ(consentGrant(true, ConsentChoice{}, true, local, caps({"chat", "screen.view", "clipboard.read"})),
              caps({"screen.view", "chat"}));
    EXPECT_TRUE(consentGrant(true, all, true, {}, requested).isEmpty());
}

TEST(RequestWindow, TableOfWindows)
{
    struct Case {
        Json created;
        Json expires;
        qint64 ms;
    };
    // The first two rows give the plain difference. A 15-minute span, an end before the start, an
    // unparsable time and a null fall back to 60,000, while fractions count: 30 s less 0.5 s is
    // 29,500.
    const Case cases[] = {
        {"2025-03-05T12:00:00Z", "2025-03-05T12:02:00Z", 120'000},
        {"2025-03-05T12:00:00Z", "2025-03-05T12:10:00Z", 600'000},
        {"2025-03-05T12:00:00Z", "2025-03-05T12:15:00Z", 60'000},
        {"2025-03-05T12:02:00Z", "2025-03-05T12:00:00Z", 60'000},
        {"2025-03-05T12:00:00Z", "not a time", 60'000},
        {nullptr, "2025-03-05T12:02:00Z", 60'000},
        {"2025-03-05T12:00:00.500Z", "2025-03-05T12:00:30Z", 29'500},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestWindow(Json{{"createdAt", c.created}, {"expiresAt", c.expires}}), c.ms) << c.expires.dump();
    // An array has no keys to look up, so a payload of the wrong shape must give the fallback
    // rather than throw.
    EXPECT_EQ(requestWindow(Json::array()), 60'000);
}

TEST(ShareIsControllable, AScreenTheHelperNamedOrTheOnlyScreen)
{
    const std::optional<QString> named = QStringLiteral("DP-1");
    const struct {
        const char* name;
        bool screen;
        int screens;
        std::optional<QString> displayId;
        bool controllable;
    } cases[] = {
        {"the only screen, no display named", true, 1, std::nullopt, true},
        {"one of two screens, no display named", true, 2, std::nullopt, false},
        {"one of two screens with its display named", true, 2, named, true},
        {"a window", false, 1, std::nullopt, false},
        {"a window with a display named", false, 2, named, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv::shareIsControllable(c.screen, c.screens, c.displayId), c.controllable) << c.name;
}
