/*
 * Checks how the root view picks, applies and rebuilds its theme, along with the background launch
 * flag and the legibility of check boxes. The root view tests feed stored settings and a simulated
 * system appearance into a FaroliventApp, then read back its palette, build counts and widgets.
 * In-memory stores stand in for the platform's, and the objects passed to the root are declared
 * before it so that they outlive it. The palette and style sheet belong to the whole application,
 * so the tests share them within a process.
 */
#include "text/i18n.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/async_test.h"
#include "ui/app_main.h"
#include "ui/controls/app_style.h"
#include "ui/root_view.h"
#include "ui/shell/shell_rules.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QStyleOptionButton>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace fv;

namespace {
// A shell whose hub stays offline on in-memory stores.
struct OfflineShell {
    // options() hands out the addresses of these two stores, so this object has to outlive any
    // root built from those options.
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
// The contrast ratio of two opaque colours, from their relative luminance (1:1 to 21:1).
double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        // Undoes the sRGB transfer curve, because luminance weights apply to linear light: a
        // channel of 0.5 becomes about 0.214.
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Putting the lighter colour on top makes the argument order irrelevant. White and black give
    // 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

TEST(RootView, PaletteChoice)
{
    struct Case {
        AppTheme theme;
        std::optional<Brightness> system;
        bool toolkitLight;
        bool light;
    };
    // Each row sets the inputs that must lose to the opposite of the expected result. An explicit
    // theme beats both others, a known system brightness beats the toolkit, and the toolkit
    // decides only when the system value is absent.
    for (const auto& c : std::vector<Case>{
             {AppTheme::dark, Brightness::light, true, false},
             {AppTheme::light, Brightness::dark, false, true},
             {AppTheme::system, Brightness::light, false, true},
             {AppTheme::system, Brightness::dark, true, false},
             {AppTheme::system, std::nullopt, true, true},
             {AppTheme::system, std::nullopt, false, false},
         })
        EXPECT_EQ(chooseLightPalette(c.theme, c.system, c.toolkitLight), c.light)
            << appThemeName(c.theme).toStdString();
}

TEST(RootView, SystemThemeFollowsAppearanceAtOnceAndSettingsRebuild)
{
    MemoryPreferences prefs;
    // Stored before anything loads, so the "system" theme can only arrive through the load that
    // the view starts.
    prefs.setString(QStringLiteral("settings.theme"), QStringLiteral("system"));
    AppSettings settings(prefs);
    FixedAppearance appearance;
    appearance.set(Brightness::dark);
    OfflineShell offline;
    FaroliventApp root(false, settings, appearance, offline.options());
    // The view starts the load itself when nobody did.
    ASSERT_TRUE(fvtest::waitUntil([&] { return settings.loaded && settings.theme == AppTheme::system; }));
    EXPECT_FALSE(root.lightPalette());
    // Taken after the load has settled, so that the load's own rebuilds don't count towards the
    // increase checked below.
    const int before = root.builds();
    appearance.set(Brightness::light);
    // There is no wait here: the appearance change has to take effect within the set() call.
    EXPECT_TRUE(root.lightPalette());
    EXPECT_GT(root.builds(), before);
    // The appearance is still light, so a dark result shows that the explicit theme overrides it.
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
    // The factory captures field by reference, and a second call would point it at a new, empty
    // line edit. The checks at the end therefore also show that the page's widget survived the
    // rebuild.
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
    // A widget reports focus only while its window is active, so this has to come before the wait
    // on hasFocus().
    QApplication::setActiveWindow(&root);
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("123 456"));
    field->setFocus();
    // Position 3 is neither the start nor the end (7, where setText leaves the caret), so a reset
    // in either direction would show.
    field->setCursorPosition(3);
    ASSERT_TRUE(fvtest::waitUntil([&] { return field->hasFocus(); }));

    // The dark palette by default, on the application and the window, with the theme's sheet.
    const auto windowColour = [] { return QApplication::palette().color(QPalette::Window); };
    EXPECT_EQ(windowColour(), QColor::fromRgba(darkPalette().surfaceBackground));
    EXPECT_EQ(root.palette().color(QPalette::Text), QColor::fromRgba(darkPalette().textColor));
    EXPECT_EQ(qApp->styleSheet(), appStyleSheet());

    // The same pointer is read again after the language change, which requires the shell to
    // relabel this button and not replace it.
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
    // Rules out a lookup that merely hands back the English key, which would let the previous
    // check pass on an unchanged label.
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
    // The flag may stand at any position, but an argument that only begins with it doesn't count.
    EXPECT_TRUE(isBackgroundLaunch({QStringLiteral("x"), QStringLiteral("--background")}));
    EXPECT_FALSE(isBackgroundLaunch({QStringLiteral("--background=1")}));
    EXPECT_FALSE(isBackgroundLaunch({QStringLiteral("--backgrounds")}));
    EXPECT_FALSE(isBackgroundLaunch({}));
}

TEST(RootView, CheckBoxesStandOutInBothThemes)
{
    // The box's edge against the page, and a checked box's mark against its fill, at about 3:1.
    AppStyle style;
    // The palette is switched first because widgetPalette() takes no brightness and reads the
    // current one.
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        fv::setPalette(brightness);
        const QPalette colors = widgetPalette();
        const QColor page = colors.color(QPalette::Window);
        for (const bool checked : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (brightness == Brightness::dark ? "dark" : "light") << (checked ? " checked" : ""));
            QCheckBox box;
            box.setStyle(&style);
            box.setPalette(colors);
            box.setChecked(checked);
            // The box is never shown, so it needs a size before grab() renders it.
            box.adjustSize();
            const QImage image = box.grab().toImage();
            QStyleOptionButton option;
            option.initFrom(&box);
            const QRect indicator = style.subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
            // This must stop the test: with an empty rectangle no pixel would be counted, and the
            // key of the end iterator would be read below.
            ASSERT_FALSE(indicator.isEmpty());
            QHash<QRgb, int> counts;
            double edge = 0;
            for (int y = indicator.top(); y <= indicator.bottom(); ++y)
                for (int x = indicator.left(); x <= indicator.right(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    ++counts[pixel];
                    // Keeps the strongest pixel, since anti-aliased edges also contain blends with
                    // a lower contrast.
                    edge = std::max(edge, contrast(QColor(pixel), page));
                }
            EXPECT_GE(edge, 3.0);
            // The most frequent colour in the indicator is taken as its fill, as the border and
            // the mark cover fewer pixels. Dereferencing a QHash iterator yields the value, so
            // max_element compares the counts.
            const QRgb fill = std::max_element(counts.begin(), counts.end()).key();
            double mark = 0;
            // Any colour in the rectangle may supply this maximum, so for an unchecked box it
            // measures the outline against the fill.
            for (auto it = counts.begin(); it != counts.end(); ++it)
                mark = std::max(mark, contrast(QColor(it.key()), QColor(fill)));
            EXPECT_GE(mark, 3.0);
        }
    }
    // Puts back the dark palette, which other tests expect as the default.
    fv::setPalette(Brightness::dark);
}
