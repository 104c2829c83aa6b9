#include "platform/preferences.h"
#include "support/async_test.h"
#include "ui/app_main.h"
#include "ui/root_view.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace fv;

TEST(RootView, PaletteChoice)
{
    struct Case {
        AppTheme theme;
        std::optional<Brightness> system;
        bool toolkitLight;
        bool light;
    };
    for (const auto& c : std::vector<Case>{
             {AppTheme::dark, Brightness::light, true, false},
             {AppTheme::light, Brightness::dark, false, true},
             {AppTheme::system, Brightness::light, false, true},
             {AppTheme::system, Brightness::dark, true, false},
             {AppTheme::system, std::nullopt, true, true},
             {AppTheme::system, std::nullopt, false, false},
         })
        EXPECT_EQ(chooseLightPalette(c.theme, c.system, c.toolkitLight), c.light) << appThemeName(c.theme).toStdString();
}

TEST(RootView, SystemThemeFollowsAppearanceAtOnceAndSettingsRebuild)
{
    MemoryPreferences prefs;
    prefs.setString(QStringLiteral("settings.theme"), QStringLiteral("system"));
    AppSettings settings(prefs);
    FixedAppearance appearance;
    appearance.set(Brightness::dark);
    FaroliventApp root(false, settings, appearance);
    // The view starts the load itself when nobody did.
    ASSERT_TRUE(fvtest::waitUntil([&] { return settings.loaded && settings.theme == AppTheme::system; }));
    EXPECT_FALSE(root.lightPalette());
    const int before = root.builds();
    appearance.set(Brightness::light);
    EXPECT_TRUE(root.lightPalette());
    EXPECT_GT(root.builds(), before);
    fvtest::await(settings.update({.theme = AppTheme::dark}));
    EXPECT_FALSE(root.lightPalette());
    EXPECT_NE(root.findChild<QLabel*>(QStringLiteral("appTitle")), nullptr);
}

TEST(AppMain, OnlyTheExactArgumentIsTheBackgroundFlag)
{
    EXPECT_TRUE(isBackgroundLaunch({QStringLiteral("--background")}));
    EXPECT_TRUE(isBackgroundLaunch({QStringLiteral("x"), QStringLiteral("--background")}));
    EXPECT_FALSE(isBackgroundLaunch({QStringLiteral("--background=1")}));
    EXPECT_FALSE(isBackgroundLaunch({QStringLiteral("--backgrounds")}));
    EXPECT_FALSE(isBackgroundLaunch({}));
}
