/*
 * Loads and updates the app's settings against an in-memory store and checks both sides: the
 * values held in memory and the keys written. Loading replaces unusable values with defaults and
 * applies the language and time zone to the whole process, so a test that changes those puts them
 * back. An update changes memory, notifies and then saves, in that order. The last test covers the
 * default folders, which depend on HOME and on the directories found there.
 */
#include "desk/app_settings.h"
#include "text/i18n.h"
#include "text/zone.h"
#include "platform/preferences.h"
#include "support/async_test.h"
#include "support/memory_preferences.h"

#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace fv;

namespace {
// The store is declared first because the settings are built on it and must be destroyed before
// it. Nothing is read until a test awaits load(), which leaves room to fill the store beforehand.
struct Loaded {
    MemoryPreferences prefs;
    AppSettings settings{prefs};
};
} // namespace

TEST(AppSettings, DefaultsWhenNothingIsStored)
{
    Loaded l;
    fvtest::await(l.settings.load());
    EXPECT_TRUE(l.settings.loaded);
    EXPECT_EQ(l.settings.theme, AppTheme::dark);
    EXPECT_EQ(l.settings.language, QStringLiteral("en"));
    EXPECT_EQ(l.settings.timeZone, QStringLiteral("auto"));
    EXPECT_TRUE(l.settings.screenshots);
    // An empty folder means that none was chosen and the default applies; no path is filled in
    // here.
    EXPECT_FALSE(l.settings.captureFolder);
    EXPECT_TRUE(l.settings.showOnline);
    EXPECT_FALSE(l.settings.keepChat);
    EXPECT_FALSE(l.settings.chatFolder);
}

TEST(AppSettings, UnknownStoredValuesFallBack)
{
    struct Case {
        const char* key;
        QString stored;
        std::function<bool(const AppSettings&)> expect;
    };
    // Each key is tried with values it must refuse and values it must keep, so a loader that
    // always returned the default would fail too.
    const std::vector<Case> cases = {
        {"settings.theme", QStringLiteral("sepia"), [](auto& s) { return s.theme == AppTheme::dark; }},
        {"settings.theme", QStringLiteral("light"), [](auto& s) { return s.theme == AppTheme::light; }},
        {"settings.theme", QStringLiteral("system"), [](auto& s) { return s.theme == AppTheme::system; }},
        {"settings.language", QStringLiteral("fr"), [](auto& s) { return s.language == QLatin1String("en"); }},
        {"settings.language", QStringLiteral("hi"), [](auto& s) { return s.language == QLatin1String("hi"); }},
        {"settings.timeZone", QStringLiteral("Mars/Olympus_Mons"),
         [](auto& s) { return s.timeZone == QLatin1String("auto"); }},
        {"settings.timeZone", QStringLiteral("Asia/Kolkata"),
         [](auto& s) { return s.timeZone == QLatin1String("Asia/Kolkata"); }},
    };
    for (const auto& c : cases) {
        // A new store for each case, so a value under one key cannot affect the next.
        Loaded l;
        l.prefs.setString(QString::fromLatin1(c.key), c.stored);
        fvtest::await(l.settings.load());
        EXPECT_TRUE(c.expect(l.settings)) << c.key << " = " << c.stored.toStdString();
    }
}

TEST(AppSettings, LoadAppliesLanguageAndZoneAndNotifies)
{
    Loaded l;
    l.prefs.setString(QStringLiteral("settings.language"), QStringLiteral("hi"));
    l.prefs.setString(QStringLiteral("settings.timeZone"), QStringLiteral("Asia/Kolkata"));
    QSignalSpy spy(&l.settings, &AppSettings::changed);
    fvtest::await(l.settings.load());
    // One signal for the whole load, although two stored values differ from the defaults.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(appLanguage(), QStringLiteral("hi"));
    EXPECT_EQ(chosenZoneName(), QStringLiteral("Asia/Kolkata"));
    // Puts the process-wide language and zone back. Only the named fields are changed; the others
    // stay unset in the update.
    fvtest::await(l.settings.update({.language = QStringLiteral("en"), .timeZone = QStringLiteral("auto")}));
    EXPECT_EQ(appLanguage(), QStringLiteral("en"));
}

TEST(AppSettings, AValueOfTheWrongTypeStopsTheReadingKeepingWhatWasRead)
{
    Loaded l;
    l.prefs.setString(QStringLiteral("settings.theme"), QStringLiteral("light"));
    l.prefs.setString(QStringLiteral("settings.screenshots"), QStringLiteral("no")); // not a bool
    // keepChat is read after screenshots, so its valid value is never reached and the default
    // false remains. The theme comes earlier and keeps its stored value.
    l.prefs.setBool(QStringLiteral("settings.keepChat"), true);
    fvtest::await(l.settings.load());
    EXPECT_EQ(l.settings.theme, AppTheme::light);
    EXPECT_TRUE(l.settings.screenshots);
    EXPECT_FALSE(l.settings.keepChat); // after the failure: not read
}

TEST(AppSettings, UpdateIgnoresUnknownLanguageButSavesTheRest)
{
    Loaded l;
    fvtest::await(l.settings.load());
    fvtest::await(l.settings.update({.theme = AppTheme::light, .language = QStringLiteral("xx"), .keepChat = true}));
    EXPECT_EQ(l.settings.language, QStringLiteral("en"));
    // The unknown "xx" is dropped, yet the key is written with the language still in force.
    EXPECT_EQ(l.prefs.getString(QStringLiteral("settings.language")), QStringLiteral("en"));
    EXPECT_EQ(l.prefs.getString(QStringLiteral("settings.theme")), QStringLiteral("light"));
    EXPECT_EQ(l.prefs.getBool(QStringLiteral("settings.keepChat")), true);
    // This setting was not part of the update: a save writes the other settings too, not just the
    // changed ones.
    EXPECT_EQ(l.prefs.getBool(QStringLiteral("settings.screenshots")), true);
}

TEST(AppSettings, ClearThenSetFolderRule)
{
    Loaded l;
    fvtest::await(l.settings.load());
    fvtest::await(
        l.settings.update({.captureFolder = QStringLiteral("/tmp/a"), .chatFolder = QStringLiteral("/tmp/c")}));
    EXPECT_EQ(l.prefs.getString(QStringLiteral("settings.captureFolder")), QStringLiteral("/tmp/a"));

    fvtest::await(l.settings.update({.clearCaptureFolder = true}));
    EXPECT_FALSE(l.settings.captureFolder);
    // Clearing removes the key itself rather than storing an empty path; the chat folder is left
    // alone.
    EXPECT_FALSE(l.prefs.contains(QStringLiteral("settings.captureFolder")));
    EXPECT_EQ(l.prefs.getString(QStringLiteral("settings.chatFolder")), QStringLiteral("/tmp/c"));

    // With both a clear and a new folder in one update, the clear is applied first, so the new
    // path wins.
    fvtest::await(l.settings.update({.captureFolder = QStringLiteral("/tmp/b"),
                                     .clearCaptureFolder = true,
                                     .chatFolder = QStringLiteral("/tmp/d"),
                                     .clearChatFolder = true}));
    EXPECT_EQ(l.prefs.getString(QStringLiteral("settings.captureFolder")), QStringLiteral("/tmp/b"));
    EXPECT_EQ(l.prefs.getString(QStringLiteral("settings.chatFolder")), QStringLiteral("/tmp/d"));
}

TEST(AppSettings, NotifiesBeforeTheSaveAndSurvivesAFailingStore)
{
    Loaded l;
    fvtest::await(l.settings.load());
    bool savedWhenNotified = true;
    // Runs inside the signal and looks at the store at that moment. The theme key is not there
    // yet, since loading writes nothing, so finding it would mean that the save came first.
    QObject::connect(&l.settings, &AppSettings::changed,
                     [&] { savedWhenNotified = l.prefs.contains(QStringLiteral("settings.theme")); });
    fvtest::await(l.settings.update({.theme = AppTheme::system}));
    EXPECT_FALSE(savedWhenNotified);
    EXPECT_EQ(l.prefs.getString(QStringLiteral("settings.theme")), QStringLiteral("system"));

    l.prefs.failWrites = true;
    fvtest::await(l.settings.update({.theme = AppTheme::light}));
    // The new value stays in memory for this run even though the store refused it.
    EXPECT_EQ(l.settings.theme, AppTheme::light);
}

TEST(DefaultFolders, CaptureFolderFollowsPicturesThenDownloads)
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    // Points the lookup at an empty home, where there is no Pictures directory and the Downloads
    // location has to be used.
    qputenv("HOME", home.path().toUtf8());
    EXPECT_EQ(fvtest::await(defaultCaptureFolder()),
              QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QStringLiteral("/Farolivent"));
    QDir(home.path()).mkdir(QStringLiteral("Pictures"));
    EXPECT_EQ(fvtest::await(defaultCaptureFolder()), home.path() + QStringLiteral("/Pictures/Farolivent"));
    // The function only works out the path; asking for the default must not create the folder.
    EXPECT_FALSE(QDir(home.path() + QStringLiteral("/Pictures/Farolivent")).exists());
    EXPECT_TRUE(fvtest::await(defaultChatFolder()).endsWith(QStringLiteral("/Farolivent chats")));
    // The environment belongs to the whole process, so the real home is restored for later tests.
    qputenv("HOME", oldHome);
}
