#pragma once
// The colour scheme of the application theme: roles generated from the palette's seed colour
// (a tonal-spot scheme of our own over CIE L*C*h tonal palettes) with the palette's brand
// colours put over the main roles.
#include "theme/palette.h"

namespace fv {

struct ColorScheme {
    Brightness brightness;
    Argb primary, onPrimary, primaryContainer, onPrimaryContainer;
    Argb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    Argb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    Argb error, onError, errorContainer, onErrorContainer;
    Argb surface, onSurface, surfaceVariant, onSurfaceVariant;
    Argb surfaceDim, surfaceBright;
    Argb surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    Argb outline, outlineVariant, shadow, scrim;
    Argb inverseSurface, onInverseSurface, inversePrimary, surfaceTint;
};

// A colour of hue `hue` (degrees) and at most `chroma`, at lightness `tone` (CIE L*, 0..100),
// with the chroma reduced until it fits in sRGB.
Argb toneColor(double hue, double chroma, double tone);
// CIE L* (0..100) of an sRGB colour.
double toneOf(Argb color);

// Generates the scheme of a seed colour and brightness (no brand overrides).
ColorScheme generateScheme(Argb seed, Brightness brightness);

// The scheme of the current palette: generated once per brightness, then reused.
const ColorScheme& appColors();
// How many schemes `appColors` has generated so far.
int generatedSchemeCount();

} // namespace fv
