#include "text/i18n.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/async_test.h"
#include "ui/app_main.h"
#include "ui/root_view.h"
#include "ui/shell/shell_rules.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace fv;

namespace {
// A shell whose hub stays offline on in-memory stores.
struct OfflineShell {
    MemoryPreferences prefs;
    MemorySecureStore store;
    DeskShellOptions options(std::map<int, PageFactory> pages = {})
    {
        DeskShellOptions o;
        o.client.live = false;
        o.client.preferences = &prefs;
        o.client.secrets = &store;
        o.followApplicationState = false;
        o.pages = std::move(pages);
        return o;
    }
};
} // namespace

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
    OfflineShell offline;
    FaroliventApp root(false, settings, appearance, offline.options());
    // The view starts the load itself when nobody did.
    ASSERT_TRUE(fvtest::waitUntil([&] { return settings.loaded && settings.theme == AppTheme::system; }));
    EXPECT_FALSE(root.lightPalette());
    const int before = root.builds();
    appearance.set(Brightness::light);
    EXPECT_TRUE(root.lightPalette());
    EXPECT_GT(root.builds(), before);
    fvtest::await(settings.update({.theme = AppTheme::dark}));
    EXPECT_FALSE(root.lightPalette());
    EXPECT_NE(root.findChild<QWidget*>(QStringLiteral("desk-shell")), nullptr);
}

TEST(RootView, PaletteAppliedToTheWindowAndRebuiltWithFocusAndCaretKept)
{
    MemoryPreferences prefs;
    AppSettings settings(prefs);
    fvtest::await(settings.load());
    FixedAppearance appearance;
    OfflineShell offline;
    QPointer<QLineEdit> field;
    std::map<int, PageFactory> pages;
    pages[homePage] = [&](DeskShell&, QWidget* parent) {
        auto* page = new QWidget(parent);
        field = new QLineEdit(page);
        field->setObjectName(QStringLiteral("probe-field"));
        (new QVBoxLayout(page))->addWidget(field);
        return page;
    };
    FaroliventApp root(false, settings, appearance, offline.options(std::move(pages)));
    root.resize(1000, 700);
    root.show();
    QApplication::setActiveWindow(&root);
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("123 456"));
    field->setFocus();
    field->setCursorPosition(3);
    ASSERT_TRUE(fvtest::waitUntil([&] { return field->hasFocus(); }));

    // The dark palette by default, on the application and the window, with the theme's sheet.
    const auto windowColour = [] { return QApplication::palette().color(QPalette::Window); };
    EXPECT_EQ(windowColour(), QColor::fromRgba(darkPalette().surfaceBackground));
    EXPECT_EQ(root.palette().color(QPalette::Text), QColor::fromRgba(darkPalette().textColor));
    EXPECT_EQ(qApp->styleSheet(), appStyleSheet());

    auto* homeLabel = root.findChild<QToolButton*>(QStringLiteral("rail-home"));
    EXPECT_EQ(homeLabel->text(), QStringLiteral("Home"));
    const int before = root.shell().builds();
    fvtest::await(settings.update({.theme = AppTheme::light, .language = QStringLiteral("hi")}));

    EXPECT_EQ(windowColour(), QColor::fromRgba(lightPalette().surfaceBackground));
    EXPECT_EQ(root.palette().color(QPalette::Text), QColor::fromRgba(lightPalette().textColor));
    EXPECT_EQ(qApp->styleSheet(), appStyleSheet());
    EXPECT_GT(root.shell().builds(), before);
    // Texts formed with the language are formed again...
    EXPECT_EQ(homeLabel->text(), lookup(QStringLiteral("hi"), QStringLiteral("Home")));
    EXPECT_NE(homeLabel->text(), QStringLiteral("Home"));
    // ...while the field keeps its text, the focus and the caret.
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), QStringLiteral("123 456"));
    EXPECT_EQ(field->cursorPosition(), 3);
    fvtest::await(settings.update({.language = QStringLiteral("en")}));
}

TEST(AppMain, OnlyTheExactArgumentIsTheBackgroundFlag)
{
    EXPECT_TRUE(isBackgroundLaunch({QStringLiteral("--background")}));
    EXPECT_TRUE(isBackgroundLaunch({QStringLiteral("x"), QStringLiteral("--background")}));
    EXPECT_FALSE(isBackgroundLaunch({QStringLiteral("--background=1")}));
    EXPECT_FALSE(isBackgroundLaunch({QStringLiteral("--backgrounds")}));
    EXPECT_FALSE(isBackgroundLaunch({}));
}
