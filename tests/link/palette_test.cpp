// The palettes, the generated colour scheme and the theme's state rules.
#include "theme/color_scheme.h"
#include "theme/palette.h"
#include "theme/theme.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>
#include <cmath>

namespace {

// Checks colours that hang on one process-wide palette: setPalette chooses the brightness, and the
// colour, theme and style sheet functions read it when called. Tests that depend on the palette
// therefore set it first and leave dark behind for the next one. This first test also needs its
// place at the top, because it expects that no scheme has been built yet; running the tests
// shuffled can break that. The tests of generateScheme and toneColor pass their colours in and do
// not use the palette.
TEST(Palette, DarkUntilChosenAndSchemesAreReused)
{
    // Runs first in this process: nothing has chosen a palette yet.
    EXPECT_EQ(fv::palette().brightness, fv::Brightness::dark);
    EXPECT_EQ(fv::accent(), 0xFF89C4C6u);
    // Reading the palette and its accent builds no scheme; that waits until appColors is called.
    EXPECT_EQ(fv::generatedSchemeCount(), 0);

    // Addresses are compared below, not colours: a scheme must stay at the same place while the
    // palette changes, since callers may hold a pointer to it.
    const fv::ColorScheme* dark = &fv::appColors();
    fv::setPalette(fv::Brightness::light);
    EXPECT_EQ(fv::accent(), 0xFF2D6A6Du);
    EXPECT_EQ(fv::onAccent(), 0xFFFFFFFFu);
    const fv::ColorScheme* light = &fv::appColors();
    EXPECT_NE(dark, light);
    fv::setPalette(fv::Brightness::dark);
    EXPECT_EQ(&fv::appColors(), dark);
    fv::setPalette(fv::Brightness::light);
    EXPECT_EQ(&fv::appColors(), light);
    // Four calls of appColors made two schemes, one for each brightness.
    EXPECT_EQ(fv::generatedSchemeCount(), 2);
    fv::setPalette(fv::Brightness::dark);
}

// Whatever tones the generator works out, these roles must equal the palette's own colours, in
// both brightnesses.
TEST(Palette, SchemeKeepsTheBrandRoles)
{
    for (auto brightness : {fv::Brightness::light, fv::Brightness::dark}) {
        fv::setPalette(brightness);
        // Both references are taken after setPalette, so they belong to the brightness under test.
        const fv::Palette& p = fv::palette();
        const fv::ColorScheme& s = fv::appColors();
        const fv::Argb onBrand = brightness == fv::Brightness::dark ? 0xFF2B2C2Au : 0xFFFFFFFFu;
        EXPECT_EQ(s.brightness, brightness);
        EXPECT_EQ(s.primary, p.accent);
        EXPECT_EQ(s.onPrimary, p.onAccent);
        EXPECT_EQ(s.secondary, p.secondary);
        EXPECT_EQ(s.tertiary, p.cream);
        EXPECT_EQ(s.onSecondary, onBrand);
        EXPECT_EQ(s.onTertiary, onBrand);
        EXPECT_EQ(s.surface, p.surfacePanel);
        EXPECT_EQ(s.onSurface, p.textColor);
        EXPECT_EQ(s.onSurfaceVariant, p.muted);
    }
    fv::setPalette(fv::Brightness::dark);
}

TEST(Palette, GeneratedRolesHaveTheirTonesAndContrast)
{
    const fv::ColorScheme light = fv::generateScheme(0xFF2D6A6D, fv::Brightness::light);
    const fv::ColorScheme dark = fv::generateScheme(0xFF89C4C6, fv::Brightness::dark);
    // A tone is a lightness from 0, black, to 100, white. The two schemes use opposite ends: the
    // surface is 98 in light and 6 in dark.
    const struct {
        fv::Argb color;
        double tone;
    } cases[] = {
        {light.primary, 40},   {light.onPrimary, 100}, {light.primaryContainer, 90}, {light.surface, 98},
        {light.onSurface, 10}, {light.outline, 50},    {dark.primary, 80},           {dark.onPrimary, 20},
        {dark.surface, 6},     {dark.onSurface, 90},   {dark.outline, 60},           {dark.error, 80},
    };
    // Channels have 8 bits, so a tone is rarely met exactly; a difference of 1 is allowed.
    for (const auto& c : cases)
        EXPECT_NEAR(fv::toneOf(c.color), c.tone, 1.0) << std::hex << c.color;
    // The primary roles keep the seed's teal: green and blue well above red.
    const auto channel = [](fv::Argb c, int shift) { return int((c >> shift) & 0xFF); };
    // Shift 16 is red, 8 is green and 0 is blue.
    EXPECT_GT(channel(light.primary, 8), channel(light.primary, 16) + 40);
    EXPECT_GT(channel(light.primary, 0), channel(light.primary, 16) + 40);
    // Unreachable chroma is reduced to what sRGB can show, never wrapped around.
    const fv::Argb vivid = fv::toneColor(25, 200, 50);
    // Chroma is what gives way: the tone stays at 50, and below, red still leads green.
    EXPECT_NEAR(fv::toneOf(vivid), 50, 1.0);
    EXPECT_GT(channel(vivid, 16), channel(vivid, 8));
    EXPECT_EQ(fv::toneColor(0, 0, 100), 0xFFFFFFFFu);
    EXPECT_EQ(fv::toneColor(0, 0, 0), 0xFF000000u);
}

// withFocusRing wraps another rule: a focused control that is not disabled gets the ring, and
// otherwise the wrapped rule decides.
TEST(Theme, FocusRingAndOutlines)
{
    fv::setPalette(fv::Brightness::dark);
    const fv::BorderSide ring{0xFFFDF0C9, 2, true};
    EXPECT_EQ(fv::focusRing(), ring);

    const fv::SideRule outlined = fv::withFocusRing(fv::outlineSide);
    const fv::BorderSide normal{fv::appColors().outline, 1, false};
    const fv::BorderSide faded{fv::withOpacity(fv::textColor(), 0.12), 1, false};
    EXPECT_EQ(outlined(0), normal);
    EXPECT_EQ(outlined(fv::stateFocused), ring);
    EXPECT_EQ(outlined(fv::stateFocused | fv::stateHovered), ring);
    // A disabled button shows no ring, only the faded outline.
    EXPECT_EQ(outlined(fv::stateFocused | fv::stateDisabled), faded);
    // 0.12 × 255 = 30.6, rounded to 31.
    EXPECT_EQ(faded.color >> 24, 31u);

    // An empty rule can be wrapped too; where no ring applies, the result is no side at all.
    const fv::SideRule text = fv::withFocusRing({});
    EXPECT_EQ(text(0), std::nullopt);
    EXPECT_EQ(text(fv::stateFocused), ring);
    EXPECT_EQ(text(fv::stateFocused | fv::stateDisabled), std::nullopt);

    fv::setPalette(fv::Brightness::light);
    // The ring colour is read from the palette at the call, so it follows the switch to light.
    EXPECT_EQ(fv::focusRing().color, 0xFF3D3420u);
    fv::setPalette(fv::Brightness::dark);
}

TEST(Theme, OverlaysAndOnBlackControls)
{
    fv::setPalette(fv::Brightness::dark);
    // When several states are set, the first match wins: focused before pressed, pressed before
    // hovered. With none there is no overlay, rather than a transparent one.
    EXPECT_EQ(fv::segmentedOverlay(fv::stateFocused | fv::statePressed), fv::withOpacity(fv::cream(), 0.2));
    EXPECT_EQ(fv::segmentedOverlay(fv::statePressed | fv::stateHovered), fv::withOpacity(fv::textColor(), 0.1));
    EXPECT_EQ(fv::segmentedOverlay(fv::stateHovered), fv::withOpacity(fv::textColor(), 0.08));
    EXPECT_EQ(fv::segmentedOverlay(0), std::nullopt);

    // Dragging wins over hovering. The alpha 0xBF is 191, the number the style sheet test looks
    // for.
    EXPECT_EQ(fv::onBlackScrollbarThumb(fv::stateDragged | fv::stateHovered), 0xBFEBE7D9u);
    EXPECT_EQ(fv::onBlackScrollbarThumb(fv::stateHovered), 0xA6EBE7D9u);
    EXPECT_EQ(fv::onBlackScrollbarThumb(0), 0x4DEBE7D9u); // 0.3 × 255 = 76.5 rounds up
    EXPECT_EQ(fv::onBlackFocusRing(fv::stateFocused), (fv::BorderSide{0xFFFDF0C9, 2, true}));
    EXPECT_EQ(fv::onBlackFocusRing(fv::stateFocused | fv::stateDisabled), std::nullopt);
    EXPECT_EQ(fv::onBlackFocusRing(0), std::nullopt);
}

TEST(Theme, ThemeValuesAndStyleSheet)
{
    fv::setPalette(fv::Brightness::light);
    const fv::ThemeValues theme = fv::appTheme();
    EXPECT_EQ(theme.brightness, fv::Brightness::light);
    // The theme points at the shared scheme and holds no copy of it.
    EXPECT_EQ(theme.colors, &fv::appColors());
    EXPECT_EQ(theme.pageBackground, 0xFFF4F2ECu);
    EXPECT_EQ(theme.focusColor, 0x293D3420u);
    EXPECT_EQ(theme.cardRadius, 16);
    EXPECT_EQ(theme.fieldRadius, 10);
    EXPECT_EQ(theme.filledPaddingHorizontal, 24);
    EXPECT_EQ(theme.filledPaddingVertical, 20);

    // An opaque colour is written as six hex digits. Any transparency needs rgba, with alpha from
    // 0 to 255 as Qt style sheets accept it: 0x4C is 76.
    EXPECT_EQ(fv::cssColor(0xFF2D6A6D), QStringLiteral("#2d6a6d"));
    EXPECT_EQ(fv::cssColor(0x4CEBE7D9), QStringLiteral("rgba(235, 231, 217, 76)"));
    const QString sheet = fv::appStyleSheet();
    // Matched as exact text, so a change of spacing in the sheet fails here as well.
    EXPECT_TRUE(sheet.contains(u"QPushButton:focus { border: 2px solid #3d3420; }"));
    EXPECT_TRUE(sheet.contains(u"border-radius: 16px"));
    // An unclosed block can make Qt reject the sheet; the counts catch a missing brace, though not
    // a misplaced one.
    EXPECT_EQ(sheet.count(u'{'), sheet.count(u'}'));
    // Light is active here, yet these are the colours the previous test saw under dark: controls
    // on black do not follow the palette.
    const QString onBlack = fv::onBlackStyleSheet();
    EXPECT_TRUE(onBlack.contains(u"rgba(235, 231, 217, 191)"));
    EXPECT_TRUE(onBlack.contains(u"#fdf0c9"));

    const auto roles = fv::widgetPaletteRoles();
    // front() on an empty list is undefined, so the test must stop here if there are no roles.
    ASSERT_FALSE(roles.empty());
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(roles.front().role, "Window");
    EXPECT_EQ(roles.front().normal, 0xFFF4F2ECu);
    fv::setPalette(fv::Brightness::dark);
}

} // namespace
