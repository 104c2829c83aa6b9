#pragma once
// The light and the dark palette of named colours (32-bit ARGB) and the current palette that
// every screen takes its colours from. Plain data: the widgets turn it into a QPalette and a
// style sheet (see theme.h).
#include "platform/appearance.h"

#include <QtGlobal>

namespace fv {

using Argb = quint32;

struct Palette {
    Brightness brightness;
    Argb seed;              // seed of the generated colour scheme
    Argb brandTaupe;        // second brand colour
    Argb cream;             // focus ring; tertiary colour of the scheme
    Argb secondary;         // secondary colour of the scheme
    Argb surfaceBackground; // page background; fill of text fields
    Argb surfacePanel;      // cards and panels; surface of the scheme
    Argb surfaceBorder;     // border of cards
    Argb sessionTint;       // background of session areas
    Argb hostTint;          // background of the host's areas
    Argb accent;            // primary actions; primary of the scheme
    Argb onAccent;          // text on accent
    Argb textColor;         // body text; on-surface of the scheme
    Argb muted;             // secondary text; on-surface-variant of the scheme
    Argb green;             // success and online
    Argb warningColor;      // warnings
    Argb danger;            // errors and destructive actions
    Argb chatMine;          // own chat bubbles
    Argb chatTheirs;        // the partner's chat bubbles
    Argb charcoal;          // kept with the brand colours; no screen uses it
};

const Palette& lightPalette();
const Palette& darkPalette();

// The current palette: the dark one until the root view chooses.
const Palette& palette();
void setPalette(Brightness brightness);

// Entries of the current palette.
Argb accent();
Argb onAccent();
Argb surfaceBackground();
Argb surfacePanel();
Argb surfaceBorder();
Argb sessionTint();
Argb warningColor();
Argb green();
Argb brandTaupe();
Argb textColor();
Argb cream();
Argb muted();
Argb danger();
Argb hostTint();
Argb chatMine();
Argb chatTheirs();

// `color` with its alpha replaced by `opacity` (0..1) times 255, rounded.
Argb withOpacity(Argb color, double opacity);

} // namespace fv
