// The small rules of the Settings panels: the capabilities list, the account's device rows,
// the presence notes, the deletion dialog's enabled rule and texts, the sign-out question and
// the folder rows.
#include "ui/settings/settings_rules.h"

#include <gtest/gtest.h>

using namespace fv;
using Tone = CapabilityLine::Tone;

TEST(SettingsRules, CapabilityLinesFollowInputSoundAndUnattended)
{
    const QString soundReason = QStringLiteral("Sharing this computer's sound is not available on Linux yet");
    struct Case {
        CapabilityFacts facts;
        // The lines that do not depend on the facts are written once in the loop; a case lists
        // just the ones that vary.
        QString input;                 // the keyboard line
        std::optional<QString> status; // the muted status line under it
        QString audio;
        QString unattended;
    };
    // The first case has input text but expects no status line, because input is available. The
    // other two have no input and show the text, under "checking…" or "unavailable". A known
    // reason for missing sound is quoted in the audio line; without one, a general sentence names
    // the systems that can share sound.
    const Case cases[] = {
        {{true, QStringLiteral("Local input available"), false, soundReason, false},
         QStringLiteral("Host keyboard & mouse: available after approval"),
         std::nullopt,
         QStringLiteral("Audio: ") + soundReason + QStringLiteral(". It plays audio others share."),
         QStringLiteral("Unattended access: unavailable on this device")},
        {{false, QStringLiteral("Checking local input support"), true, QString(), true},
         QStringLiteral("Host keyboard & mouse: checking…"),
         QStringLiteral("Checking local input support"),
         QStringLiteral("Audio: shares this computer's output after approval, when the system offers it"),
         QStringLiteral("Unattended access: available in your logged-in X11 session only; not a system service")},
        {{false, QStringLiteral("The input helper is missing"), false, QString(), false},
         QStringLiteral("Host keyboard & mouse: unavailable"),
         QStringLiteral("The input helper is missing"),
         QStringLiteral("Audio: this device does not share its own audio (it needs the Linux app on PipeWire, or "
                        "Windows 10 version 2004 or later); it plays audio others share"),
         QStringLiteral("Unattended access: unavailable on this device")},
    };
    for (const Case& c : cases) {
        // Built in display order, since the vectors are compared element by element, tones
        // included. The result is six lines, or seven when the input needs its status line.
        std::vector<CapabilityLine> expected{
            {QStringLiteral("Attended screen sharing: available; OS permission required")}, {c.input}};
        // The status belongs directly under the keyboard line, so it is added before the fixed
        // lines.
        if (c.status)
            expected.push_back({*c.status, Tone::muted});
        expected.push_back({QStringLiteral("Receive files: save chooser")});
        expected.push_back({QStringLiteral("Clipboard text: send, receive and share on request after approval")});
        expected.push_back({c.audio});
        // The warning tone is expected in each case, also where unattended access is available.
        expected.push_back({c.unattended, Tone::warning});
        EXPECT_EQ(capabilityLines(c.facts), expected) << c.input.toStdString();
    }
}

TEST(SettingsRules, DeviceRowsShowWhatApplies)
{
    struct Case {
        AccountDevice device;
        QString title;
        QString subtitle;
        DeviceIcon icon;
    };
    // A desk ID is grouped in threes, so 123456789 reads "123 456 789", and an empty one leaves no
    // part behind. An empty name becomes "Unnamed device". The unknown status "asleep" reads as
    // Offline, and both "web" and "browser" as Browser. The first device is online and carries a
    // last-seen time that must not appear.
    const Case cases[] = {
        {{QStringLiteral("d1"), QStringLiteral("123456789"), QStringLiteral("Studio"), QStringLiteral("linux"),
          QStringLiteral("online"), QStringLiteral("2026-03-05T14:07:09Z")},
         QStringLiteral("Studio"),
         QStringLiteral("Desk ID 123 456 789 · Linux · Online"),
         DeviceIcon::desktop},
        {{QStringLiteral("d2"), QString(), QString(), QStringLiteral("android"), QStringLiteral("offline"),
          std::nullopt},
         QStringLiteral("Unnamed device"),
         QStringLiteral("Android · Offline"),
         DeviceIcon::phone},
        {{QStringLiteral("d3"), QString(), QStringLiteral("Tab"), QStringLiteral("web"), QStringLiteral("signed_out"),
          std::nullopt},
         QStringLiteral("Tab"),
         QStringLiteral("Browser · Signed out"),
         DeviceIcon::globe},
        {{QStringLiteral("d4"), QString(), QStringLiteral("Phone"), QStringLiteral("ios"), QStringLiteral("asleep"),
          std::nullopt},
         QStringLiteral("Phone"),
         QStringLiteral("iOS · Offline"),
         DeviceIcon::phone},
        {{QStringLiteral("d5"), QString(), QStringLiteral("Kiosk"), QStringLiteral("browser"),
          QStringLiteral("offline"), std::nullopt},
         QStringLiteral("Kiosk"),
         QStringLiteral("Browser · Offline"),
         DeviceIcon::globe},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deviceTitle(c.device), c.title);
        EXPECT_EQ(deviceSubtitle(c.device), c.subtitle);
        // The icon depends on the platform alone: android and ios share the phone, web and browser
        // the globe.
        EXPECT_EQ(deviceIcon(c.device.platform), c.icon) << c.title.toStdString();
    }
    // An offline device with a last-seen time shows it; an online one never does.
    AccountDevice seen{QStringLiteral("d6"),      QString(),
                       QStringLiteral("Old"),     QStringLiteral("linux"),
                       QStringLiteral("offline"), QStringLiteral("2026-03-05T14:07:09Z")};
    EXPECT_TRUE(deviceSubtitle(seen).startsWith(QStringLiteral("Linux · Offline · last seen ")));
    // Only the year is checked: the day and hour shown may shift with the time zone, but a moment
    // in early March is in 2026 in all of them.
    EXPECT_TRUE(deviceSubtitle(seen).contains(QStringLiteral("2026")));
}

TEST(SettingsRules, PresenceNoteForEachState)
{
    // Synced has nothing to tell and gives an empty text. The other three are the same sentences
    // that the privacy panel's test expects on screen.
    const std::pair<PresenceState, QString> cases[] = {
        {PresenceState::synced, QString()},
        {PresenceState::pending, QStringLiteral("Saved here; the service is told when this desk is online.")},
        {PresenceState::unsupported,
         QStringLiteral("This service cannot hide a desk's status yet; others who know this desk still see it.")},
        {PresenceState::failed,
         QStringLiteral("The service did not take the change; it is tried again when this desk reconnects.")},
    };
    for (const auto& [state, note] : cases)
        EXPECT_EQ(presenceNote(state), note) << presenceStateName(state).toStdString();
}

TEST(SettingsRules, DeleteNeedsTheWholeCodeAndNoBusyRequest)
{
    struct Case {
        DeleteFacts facts;
        bool allowed;
    };
    // The typed count must equal the code's length exactly: 5 and 7 of 6 are refused. The 8 of 8
    // case shows that the length comes from the facts and is not fixed at six. The three refusals
    // with 6 of 6 each turn one flag away from the allowed case, so each flag blocks by itself.
    const Case cases[] = {
        {{false, false, true, 6, 6}, true},   {{false, false, true, 5, 6}, false}, {{false, false, true, 7, 6}, false},
        {{false, false, false, 6, 6}, false}, {{true, false, true, 6, 6}, false},  {{false, true, true, 6, 6}, false},
        {{false, false, true, 8, 8}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canDelete(c.facts), c.allowed)
            << c.facts.deleting << c.facts.sendingCode << c.facts.hasChallenge << ' ' << c.facts.typed;
}

TEST(SettingsRules, TextsOfTheDialogsAndRows)
{
    // The lifetime in seconds is rounded up to whole minutes: 600 gives 10, 45 gives 1 and 61
    // gives 2. The singular "minute" is used for exactly one. The digit count is taken from the
    // first argument.
    EXPECT_EQ(deletionCodeSentText(6, QStringLiteral("ann@example.org"), 600),
              QStringLiteral("We sent a 6-digit code to ann@example.org. It expires in 10 minutes."));
    EXPECT_EQ(deletionCodeSentText(8, QStringLiteral("a@b.c"), 45),
              QStringLiteral("We sent a 8-digit code to a@b.c. It expires in 1 minute."));
    EXPECT_EQ(deletionCodeSentText(6, QStringLiteral("a@b.c"), 61),
              QStringLiteral("We sent a 6-digit code to a@b.c. It expires in 2 minutes."));

    // Without a session the question starts with the desk going offline; with one, the sentence
    // about the session's end comes first and names the other side.
    EXPECT_TRUE(signOutQuestion(std::nullopt).startsWith(QStringLiteral("This desk goes offline")));
    EXPECT_EQ(signOutQuestion(QStringLiteral("Studio")),
              QStringLiteral("Your session with Studio ends. This desk goes offline and receives no requests until you "
                             "sign in again. Its desk ID stays the same."));

    // The arguments are the chosen folder, then the default. With neither known the row shows "…",
    // the state before the defaults are loaded. A chosen folder wins and carries no "(default)"
    // mark.
    EXPECT_EQ(folderRowText(std::nullopt, std::nullopt), QStringLiteral("… (default)"));
    EXPECT_EQ(folderRowText(std::nullopt, QStringLiteral("/home/a/Pictures/Farolivent")),
              QStringLiteral("/home/a/Pictures/Farolivent (default)"));
    EXPECT_EQ(folderRowText(QStringLiteral("/tmp/shots"), QStringLiteral("/home/a/x")), QStringLiteral("/tmp/shots"));

    // Takes a deadline and the present time in milliseconds and rounds up: 2001 - 1000 = 1001 ms
    // gives 2 seconds, while 30000 ms gives exactly 30. A missing or past deadline gives 0, so a
    // countdown never goes negative.
    EXPECT_EQ(secondsUntil(std::nullopt, 1000), 0);
    EXPECT_EQ(secondsUntil(1000, 2000), 0);
    EXPECT_EQ(secondsUntil(2001, 1000), 2);
    EXPECT_EQ(secondsUntil(31000, 1000), 30);

    // When it is not known whether two-step sign-in is on, the line claims neither state and only
    // says where to change it, using the host passed in.
    EXPECT_EQ(twoStepLine(std::nullopt, QStringLiteral("console.example")),
              QStringLiteral("Turn it on or off in the web console at console.example, under Profile → Security."));
    EXPECT_TRUE(twoStepLine(true, QStringLiteral("h")).startsWith(QStringLiteral("On: signing in asks for a code")));
    EXPECT_TRUE(twoStepLine(false, QStringLiteral("h"))
                    .startsWith(QStringLiteral("Off: signing in needs only the emailed code. Turn")));
}
