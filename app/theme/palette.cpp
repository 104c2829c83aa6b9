/*
 * Keeps one process-wide choice between two constant palettes and answers named colours from
 * whichever is current. A switch stores a brightness, palette() turns it into one of the two
 * tables, and the colour getters read through palette(), so the next call sees the change while
 * colours already copied out stay as they were. withOpacity stands apart and works on a colour
 * from anywhere.
 */
#include "theme/palette.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace fv {

namespace {
// A brightness is stored rather than a table, so a switch is one atomic write. Dark is in force
// before the first setPalette.
std::atomic<Brightness> g_current{Brightness::dark};
}

const Palette& lightPalette()
{
    // The entries are positional and must keep the field order of Palette: two swapped colours
    // would still compile.
    static const Palette light{
        Brightness::light,
        0xFF2D6A6D, // seed
        0xFF5C584B, // brandTaupe
        0xFF3D3420, // cream
        0xFF5E5742, // secondary
        0xFFF4F2EC, // surfaceBackground
        0xFFFFFFFF, // surfacePanel
        0xFFD9D6CC, // surfaceBorder
        0xFFDCEFEF, // sessionTint
        0xFFF6ECD4, // hostTint
        0xFF2D6A6D, // accent
        0xFFFFFFFF, // onAccent
        0xFF1C1F1E, // textColor
        0xFF4F5451, // muted
        0xFF047857, // green
        0xFF8A5A00, // warningColor
        0xFFBE123C, // danger
        0xFFDCEFEF, // chatMine
        0xFFF4F2EC, // chatTheirs
        0xFF2B2C2A, // charcoal
    };
    return light;
}

const Palette& darkPalette()
{
    static const Palette dark{
        Brightness::dark,
        0xFF89C4C6, // seed
        0xFFA29F8F, // brandTaupe
        0xFFFDF0C9, // cream
        0xFFCFC7AC, // secondary
        0xFF060B0C, // surfaceBackground
        0xFF0B1415, // surfacePanel
        0xFF1F2C2D, // surfaceBorder
        0xFF13292B, // sessionTint
        0xFF332815, // hostTint
        0xFF89C4C6, // accent
        0xFF2B2C2A, // onAccent
        0xFFEBE7D9, // textColor
        0xFFB8B4A4, // muted
        0xFF34D399, // green
        0xFFFFC107, // warningColor (the standard amber)
        0xFFF43F5E, // danger
        0xFF13292B, // chatMine
        0xFF060B0C, // chatTheirs
        0xFF2B2C2A, // charcoal
    };
    return dark;
}

const Palette& palette()
{
    return g_current.load() == Brightness::light ? lightPalette() : darkPalette();
}

void setPalette(Brightness brightness)
{
    // Nothing is announced here, so text built from the old colours, such as the style sheet, has
    // to be built again after a switch.
    g_current.store(brightness);
}

Argb accent()
{
    return palette().accent;
}
Argb onAccent()
{
    return palette().onAccent;
}
Argb surfaceBackground()
{
    return palette().surfaceBackground;
}
Argb surfacePanel()
{
    return palette().surfacePanel;
}
Argb surfaceBorder()
{
    return palette().surfaceBorder;
}
Argb sessionTint()
{
    return palette().sessionTint;
}
Argb warningColor()
{
    return palette().warningColor;
}
Argb green()
{
    return palette().green;
}
Argb brandTaupe()
{
    return palette().brandTaupe;
}
Argb textColor()
{
    return palette().textColor;
}
Argb cream()
{
    return palette().cream;
}
Argb muted()
{
    return palette().muted;
}
Argb danger()
{
    return palette().danger;
}
Argb hostTint()
{
    return palette().hostTint;
}
Argb chatMine()
{
    return palette().chatMine;
}
Argb chatTheirs()
{
    return palette().chatTheirs;
}

Argb withOpacity(Argb color, double opacity)
{
    const double clamped = std::clamp(opacity, 0.0, 1.0);
    // Clamping first keeps the rounded value within 0..255, so the shift fills the top byte alone:
    // 0.12 gives 30.6, rounded to 31, and turns 0xFFEBE7D9 into 0x1FEBE7D9.
    const auto alpha = static_cast<Argb>(std::lround(clamped * 255.0));
    return (color & 0x00FFFFFFu) | (alpha << 24);
}

} // namespace fv
