#pragma once
// The application theme derived from the current palette: the focus ring every focused control
// shows, the outlines of buttons, the look of cards, fields and filled buttons, and the
// scrollbars and focus ring drawn over the black remote screen. The rules are plain data and
// functions of control states; `widgetPaletteRoles` and `appStyleSheet` are what the widgets
// apply (a QPalette by role name under the Fusion style, and one style sheet).
#include "theme/color_scheme.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace fv {

// States of a control, combined as bits.
enum ControlState : unsigned {
    stateHovered = 1u << 0,
    stateFocused = 1u << 1,
    statePressed = 1u << 2,
    stateDragged = 1u << 3,
    stateSelected = 1u << 4,
    stateDisabled = 1u << 5,
};
using ControlStates = unsigned;

struct BorderSide {
    Argb color = 0;
    double width = 1;
    bool outside = false; // drawn outside the control's edge
    bool operator==(const BorderSide&) const = default;
};

using SideRule = std::function<std::optional<BorderSide>(ControlStates)>;

// Colour cream, width 2, outside the edge.
BorderSide focusRing();
// The focus ring when focused and not disabled, otherwise what `base` gives.
SideRule withFocusRing(SideRule base);
// The outline of outlined and segmented buttons: on-surface at 0.12 when disabled, otherwise
// the scheme's outline; width 1.
std::optional<BorderSide> outlineSide(ControlStates states);
// The overlay of segmented buttons: cream at 0.2 when focused, on-surface at 0.1 when pressed,
// at 0.08 when hovered, otherwise none.
std::optional<Argb> segmentedOverlay(ControlStates states);

// Over the black remote screen: the scrollbar thumb (0xFFEBE7D9 at 0.75 dragged, 0.65 hovered,
// 0.3 otherwise) and the focus ring (0xFFFDF0C9, width 2, outside, when focused and enabled).
Argb onBlackScrollbarThumb(ControlStates states);
std::optional<BorderSide> onBlackFocusRing(ControlStates states);

struct ThemeValues {
    Brightness brightness;
    const ColorScheme* colors;
    Argb pageBackground;
    Argb focusColor; // cream at 0.16
    Argb cardColor;
    Argb cardBorder;
    double cardRadius;
    Argb fieldFill;
    double fieldRadius;
    Argb filledButton;
    Argb filledButtonText;
    int filledPaddingHorizontal;
    int filledPaddingVertical;
};

// The theme of the current palette.
ThemeValues appTheme();

struct PaletteRole {
    const char* role; // a QPalette::ColorRole name
    Argb normal;
    Argb disabled;
};
// Colours for the widgets' QPalette, by role name.
std::vector<PaletteRole> widgetPaletteRoles();

// "#rrggbb" or "rgba(r, g, b, a)" for a style sheet.
QString cssColor(Argb color);
// The application's style sheet for the current palette: page and card surfaces, fields,
// filled, outlined, text, icon and segmented buttons (kind property "outlined", "text",
// "segmented"; cards have the property card=true), and the focus ring on every control.
QString appStyleSheet();
// Style sheet for controls over the black remote screen (scrollbars and the focus ring).
QString onBlackStyleSheet();

} // namespace fv
