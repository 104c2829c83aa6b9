/*
 * Derives a light or dark colour scheme from one seed colour by way of CIE Lab, where a hue and a
 * chroma fix the tint and L is the tone. generateScheme takes hue and chroma from the seed, forms
 * a few tonal palettes and picks a tone for each role; toneColor turns such a choice back into
 * ARGB, lowering the chroma where sRGB cannot show it. appColors lays the colours of palette()
 * over the generated ones and caches one scheme per brightness. The cache and its counter share a
 * mutex.
 */
#include "theme/color_scheme.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace fv {

namespace {

constexpr double kPi = 3.14159265358979323846;
// D65 white point.
constexpr double kWhiteX = 95.047, kWhiteY = 100.0, kWhiteZ = 108.883;

// Undoes the sRGB transfer curve, which is a straight line near black and a power curve above. The
// matrix in labOf is valid for linear light only.
double linearize(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double delinearize(double linear)
{
    // The inverse of linearize; the threshold is the same switching point seen from the linear
    // side, 0.04045 / 12.92.
    const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return c;
}

double labF(double t)
{
    // e is (6/29)^3 and k is (29/3)^3. Both branches meet at t = e: k * e is 8, and (8 + 16) / 116
    // equals 6/29, the cube root of e.
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}

double labFInverse(double ft)
{
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    const double cube = ft * ft * ft;
    // The cube is compared, not ft, because e is a limit on the value before the root was taken.
    return cube > e ? cube : (116.0 * ft - 16.0) / k;
}

struct Lab {
    double l, a, b;
};

// The alpha byte is ignored. L depends on Y alone: white has Y = 100, so fy is 1 and L is 116 - 16
// = 100.
Lab labOf(Argb color)
{
    const double r = linearize(int((color >> 16) & 0xFF));
    const double g = linearize(int((color >> 8) & 0xFF));
    const double b = linearize(int(color & 0xFF));
    const double x = (0.41233895 * r + 0.35762064 * g + 0.18051042 * b) * 100.0;
    const double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) * 100.0;
    const double z = (0.01932141 * r + 0.11916382 * g + 0.95034478 * b) * 100.0;
    const double fx = labF(x / kWhiteX), fy = labF(y / kWhiteY), fz = labF(z / kWhiteZ);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Linear sRGB of a Lab colour; false when it lies outside the sRGB gamut.
bool linearOf(const Lab& lab, double rgb[3])
{
    // Runs the last step of labOf backwards. The division by 100 below scales Y of white to 1, so
    // that a displayable colour has channels in 0..1.
    const double fy = (lab.l + 16.0) / 116.0;
    const double fx = fy + lab.a / 500.0;
    const double fz = fy - lab.b / 200.0;
    const double x = labFInverse(fx) * kWhiteX / 100.0;
    const double y = labFInverse(fy) * kWhiteY / 100.0;
    const double z = labFInverse(fz) * kWhiteZ / 100.0;
    rgb[0] = 3.2413774792388685 * x - 1.5376652402851851 * y - 0.49885366846268053 * z;
    rgb[1] = -0.9691452513005321 * x + 1.8758853451067872 * y + 0.04156585616912061 * z;
    rgb[2] = 0.05562093689691305 * x - 0.20395524564742123 * y + 1.0571799111220335 * z;
    // Leaves room for rounding, so a colour on the edge of the gamut is not refused for missing 0
    // or 1 by a hair. argbOf clamps that excess away.
    constexpr double eps = 1e-7;
    return std::all_of(rgb, rgb + 3, [](double c) { return c >= -eps && c <= 1.0 + eps; });
}

Argb argbOf(const double linear[3])
{
    Argb out = 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
        const double c = std::clamp(delinearize(std::clamp(linear[i], 0.0, 1.0)), 0.0, 1.0);
        // Shifts of 16, 8 and 0 place red, green and blue under the opaque alpha byte. The
        // clamping above keeps each rounded channel within 0..255, so none spills into its
        // neighbour.
        out |= Argb(std::lround(c * 255.0)) << (16 - 8 * i);
    }
    return out;
}

// A hue and chroma held fixed while the tone varies.
struct Tonal {
    double hue;
    double chroma;
    Argb tone(double t) const { return toneColor(hue, chroma, t); }
};

QMutex& schemeMutex()
{
    static QMutex mutex;
    return mutex;
}

std::map<Brightness, std::unique_ptr<ColorScheme>>& schemes()
{
    static std::map<Brightness, std::unique_ptr<ColorScheme>> cache;
    return cache;
}

int g_generated = 0;

} // namespace

double toneOf(Argb color)
{
    return labOf(color).l;
}

Argb toneColor(double hue, double chroma, double tone)
{
    tone = std::clamp(tone, 0.0, 100.0);
    const double radians = hue * kPi / 180.0;
    double rgb[3];
    // Hue and chroma are polar coordinates of the a/b plane, so changing c alone keeps hue and
    // tone.
    const auto at = [&](double c) { return Lab{tone, c * std::cos(radians), c * std::sin(radians)}; };
    if (linearOf(at(chroma), rgb))
        return argbOf(rgb);
    // Largest chroma that still fits in sRGB.
    double low = 0.0, high = chroma;
    // Bisection in which low holds a chroma that fits, starting from 0, a pure grey, and high one
    // that does not. Thirty halvings narrow a range of 84 to less than 0.0000001.
    for (int i = 0; i < 30; ++i) {
        const double mid = (low + high) / 2;
        if (linearOf(at(mid), rgb))
            low = mid;
        else
            high = mid;
    }
    // The last probe may have been out of gamut and still fills rgb, so the colour is worked out
    // again for low.
    linearOf(at(low), rgb);
    return argbOf(rgb);
}

ColorScheme generateScheme(Argb seed, Brightness brightness)
{
    const Lab lab = labOf(seed);
    double hue = std::atan2(lab.b, lab.a) * 180.0 / kPi;
    // atan2 gives -180 to 180 degrees; a hue of -30 becomes 330.
    if (hue < 0)
        hue += 360.0;
    const double seedChroma = std::hypot(lab.a, lab.b);
    // The floor of 36 gives even a dull seed a coloured primary; a stronger seed keeps its own
    // chroma.
    const Tonal primary{hue, std::max(seedChroma, 36.0)};
    const Tonal secondary{hue, 16.0};
    // Wraps past the full circle: a hue of 330 gives 390 and then 30.
    const Tonal tertiary{std::fmod(hue + 60.0, 360.0), 24.0};
    const Tonal neutral{hue, 6.0};
    const Tonal neutralVariant{hue, 8.0};
    // Independent of the seed, so error colours are the same in every scheme of one brightness.
    const Tonal error{25.0, 84.0};

    const bool dark = brightness == Brightness::dark;
    const auto pick = [dark](double lightTone, double darkTone) { return dark ? darkTone : lightTone; };
    ColorScheme s{};
    s.brightness = brightness;
    // Each colour and its "on" partner need tones far apart to stay readable: primary 40 against
    // 100 in light and 80 against 20 in dark, 60 apart both times.
    s.primary = primary.tone(pick(40, 80));
    s.onPrimary = primary.tone(pick(100, 20));
    s.primaryContainer = primary.tone(pick(90, 30));
    s.onPrimaryContainer = primary.tone(pick(10, 90));
    s.secondary = secondary.tone(pick(40, 80));
    s.onSecondary = secondary.tone(pick(100, 20));
    s.secondaryContainer = secondary.tone(pick(90, 30));
    s.onSecondaryContainer = secondary.tone(pick(10, 90));
    s.tertiary = tertiary.tone(pick(40, 80));
    s.onTertiary = tertiary.tone(pick(100, 20));
    s.tertiaryContainer = tertiary.tone(pick(90, 30));
    s.onTertiaryContainer = tertiary.tone(pick(10, 90));
    s.error = error.tone(pick(40, 80));
    s.onError = error.tone(pick(100, 20));
    s.errorContainer = error.tone(pick(90, 30));
    s.onErrorContainer = error.tone(pick(10, 90));
    s.surface = neutral.tone(pick(98, 6));
    s.onSurface = neutral.tone(pick(10, 90));
    s.surfaceVariant = neutralVariant.tone(pick(90, 30));
    s.onSurfaceVariant = neutralVariant.tone(pick(30, 80));
    s.surfaceDim = neutral.tone(pick(87, 6));
    s.surfaceBright = neutral.tone(pick(98, 24));
    // The five container levels move away from the extreme: down from 100 to 90 in light, up from
    // 4 to 22 in dark.
    s.surfaceContainerLowest = neutral.tone(pick(100, 4));
    s.surfaceContainerLow = neutral.tone(pick(96, 10));
    s.surfaceContainer = neutral.tone(pick(94, 12));
    s.surfaceContainerHigh = neutral.tone(pick(92, 17));
    s.surfaceContainerHighest = neutral.tone(pick(90, 22));
    s.outline = neutralVariant.tone(pick(50, 60));
    s.outlineVariant = neutralVariant.tone(pick(80, 30));
    s.shadow = neutral.tone(0);
    s.scrim = neutral.tone(0);
    s.inverseSurface = neutral.tone(pick(20, 90));
    s.onInverseSurface = neutral.tone(pick(95, 20));
    s.inversePrimary = primary.tone(pick(80, 40));
    s.surfaceTint = s.primary;
    return s;
}

const ColorScheme& appColors()
{
    const Palette& p = palette();
    QMutexLocker lock(&schemeMutex());
    auto& slot = schemes()[p.brightness];
    // Built under the lock, so two threads cannot both fill the slot. Brightness is the only key:
    // the palette's colours are read when a brightness is first used and not again.
    if (!slot) {
        ColorScheme scheme = generateScheme(p.seed, p.brightness);
        const Argb onBrand = p.brightness == Brightness::dark ? 0xFF2B2C2Au : 0xFFFFFFFFu;
        scheme.primary = p.accent;
        // generateScheme copied its own primary here, so replacing primary alone would leave the
        // tint at the old colour. Roles not set in this block, such as containers and outlines,
        // keep their generated tones.
        scheme.surfaceTint = p.accent;
        scheme.onPrimary = p.onAccent;
        scheme.secondary = p.secondary;
        scheme.tertiary = p.cream;
        scheme.onSecondary = onBrand;
        scheme.onTertiary = onBrand;
        scheme.surface = p.surfacePanel;
        scheme.onSurface = p.textColor;
        scheme.onSurfaceVariant = p.muted;
        slot = std::make_unique<ColorScheme>(scheme);
        ++g_generated;
    }
    // The reference stays valid after the lock is released, because a filled slot is neither
    // replaced nor removed.
    return *slot;
}

int generatedSchemeCount()
{
    QMutexLocker lock(&schemeMutex());
    // Counts schemes built for the cache; direct calls of generateScheme do not add to it.
    return g_generated;
}

} // namespace fv
