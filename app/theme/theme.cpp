/*
 * Turns the current palette and its generated scheme into what widgets can apply: border and
 * overlay rules by control state, a table of palette roles and two style sheets. The sheets ask
 * the state rules for their colours, so a changed rule shows up in the sheet as well. Results are
 * snapshots of the palette at the time of the call and must be fetched again after a palette
 * switch. In the sheets the order of the rules matters, because of two equally specific selectors
 * Qt applies the later one.
 */
#include "theme/theme.h"

namespace fv {

namespace {

// These two are fixed instead of read from the palette because they are drawn over black in either
// brightness. They equal the dark palette's textColor and cream.
constexpr Argb kOnBlackText = 0xFFEBE7D9;
constexpr Argb kOnBlackRing = 0xFFFDF0C9;

bool has(ControlStates states, ControlState state)
{
    return (states & state) != 0;
}

// Disabled wins over focused, so a control with both bits set gets no ring.
bool focusedAndEnabled(ControlStates states)
{
    return has(states, stateFocused) && !has(states, stateDisabled);
}

} // namespace

BorderSide focusRing()
{
    // The colour is read on each call, so a rule that calls this later follows a palette switch.
    return {cream(), 2, true};
}

SideRule withFocusRing(SideRule base)
{
    // The base rule is moved into the closure, so the returned rule owns it and may outlive the
    // caller's copy.
    return [base = std::move(base)](ControlStates states) -> std::optional<BorderSide> {
        if (focusedAndEnabled(states))
            return focusRing();
        // An empty std::function is accepted as a base and means no border; calling it unchecked
        // would throw.
        return base ? base(states) : std::nullopt;
    };
}

// Both branches return a value, which is why appStyleSheet can dereference the result without a
// check.
std::optional<BorderSide> outlineSide(ControlStates states)
{
    const ColorScheme& colors = appColors();
    if (has(states, stateDisabled))
        return BorderSide{withOpacity(colors.onSurface, 0.12), 1, false};
    return BorderSide{colors.outline, 1, false};
}

std::optional<Argb> segmentedOverlay(ControlStates states)
{
    const ColorScheme& colors = appColors();
    // The first match wins, so a control that is focused, pressed and hovered at once gets the
    // cream overlay. The style sheet repeats this priority by the order of its rules.
    if (has(states, stateFocused))
        return withOpacity(cream(), 0.2);
    if (has(states, statePressed))
        return withOpacity(colors.onSurface, 0.1);
    if (has(states, stateHovered))
        return withOpacity(colors.onSurface, 0.08);
    return std::nullopt;
}

Argb onBlackScrollbarThumb(ControlStates states)
{
    // Dragging is tested first because a dragged thumb is usually hovered too. An opacity of 0.75
    // becomes alpha 191 and 0.65 becomes 166.
    if (has(states, stateDragged))
        return withOpacity(kOnBlackText, 0.75);
    if (has(states, stateHovered))
        return withOpacity(kOnBlackText, 0.65);
    return withOpacity(kOnBlackText, 0.3);
}

std::optional<BorderSide> onBlackFocusRing(ControlStates states)
{
    if (focusedAndEnabled(states))
        return BorderSide{kOnBlackRing, 2, true};
    return std::nullopt;
}

ThemeValues appTheme()
{
    const Palette& p = palette();
    // The values follow the field order of ThemeValues: 16 is the card radius, 10 the field
    // radius, then 24 and 20 are the horizontal and vertical padding of filled buttons. The scheme
    // is passed as a pointer to the one appColors holds, not as a copy.
    return ThemeValues{
        p.brightness,
        &appColors(),
        p.surfaceBackground,
        withOpacity(p.cream, 0.16),
        p.surfacePanel,
        p.surfaceBorder,
        16,
        p.surfaceBackground,
        10,
        p.accent,
        p.onAccent,
        24,
        20,
    };
}

std::vector<PaletteRole> widgetPaletteRoles()
{
    const Palette& p = palette();
    const ColorScheme& c = appColors();
    // The shared colour of disabled text: 0.38 times 255 is 96.9, so alpha 97.
    const Argb faded = withOpacity(c.onSurface, 0.38);
    // Each row holds a role name, its normal colour and its disabled colour. Surfaces repeat one
    // colour in both places, while text roles fade when disabled.
    return {
        {"Window", p.surfaceBackground, p.surfaceBackground},
        {"WindowText", p.textColor, faded},
        {"Base", p.surfaceBackground, p.surfaceBackground},
        {"AlternateBase", p.surfacePanel, p.surfacePanel},
        {"ToolTipBase", c.inverseSurface, c.inverseSurface},
        {"ToolTipText", c.onInverseSurface, c.onInverseSurface},
        {"PlaceholderText", p.muted, faded},
        {"Text", p.textColor, faded},
        {"Button", p.surfacePanel, p.surfacePanel},
        {"ButtonText", p.textColor, faded},
        {"BrightText", p.danger, p.danger},
        {"Highlight", p.accent, withOpacity(c.onSurface, 0.12)},
        {"HighlightedText", p.onAccent, faded},
        {"Link", p.accent, faded},
        {"LinkVisited", p.accent, faded},
        {"Light", c.surfaceContainerHighest, c.surfaceContainerHighest},
        {"Midlight", c.surfaceContainerHigh, c.surfaceContainerHigh},
        {"Mid", p.surfaceBorder, p.surfaceBorder},
        {"Dark", c.outline, c.outline},
        {"Shadow", c.shadow, c.shadow},
    };
}

QString cssColor(Argb color)
{
    const int a = int(color >> 24);
    const int r = int((color >> 16) & 0xFF), g = int((color >> 8) & 0xFF), b = int(color & 0xFF);
    // Opaque colours use the short form. Each channel is padded to two hex digits, so 0xFF060B0C
    // gives "#060b0c"; without the padding the digits would run together as "#6bc".
    if (a == 0xFF)
        return QStringLiteral("#%1%2%3")
            .arg(r, 2, 16, QLatin1Char('0'))
            .arg(g, 2, 16, QLatin1Char('0'))
            .arg(b, 2, 16, QLatin1Char('0'));
    // Alpha is written as an integer from 0 to 255, not as a fraction: 0x1FEBE7D9 gives "rgba(235,
    // 231, 217, 31)".
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(r).arg(g).arg(b).arg(a);
}

QString appStyleSheet()
{
    const Palette& p = palette();
    const ColorScheme& c = appColors();
    const ThemeValues theme = appTheme();
    const QString ring = cssColor(focusRing().color);
    const QString outline = cssColor(outlineSide(0)->color);
    const QString outlineDisabled = cssColor(outlineSide(stateDisabled)->color);
    const QString fadedText = cssColor(withOpacity(c.onSurface, 0.38));
    const QString fadedFill = cssColor(withOpacity(c.onSurface, 0.12));
    // The focus ring is 2 px wide and grows outwards: controls keep a margin that the ring
    // takes over, so focusing never moves the layout.
    QString sheet;
    sheet += u"QWidget { color: " + cssColor(p.textColor) + u"; }\n";
    sheet += u"QMainWindow, QDialog, QWidget#page, QFrame#chat-panel { background-color: "
        + cssColor(theme.pageBackground) + u"; }\n";
    sheet += u"QFrame[card=\"true\"] { background-color: " + cssColor(theme.cardColor) + u"; border: 1px solid "
        + cssColor(theme.cardBorder) + u"; border-radius: " + QString::number(theme.cardRadius) + u"px; }\n";
    sheet += u"QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox { background-color: "
        + cssColor(theme.fieldFill) + u"; border: 1px solid " + outline + u"; border-radius: "
        + QString::number(theme.fieldRadius) + u"px; margin: 1px; padding: 6px 10px; selection-background-color: "
        + cssColor(p.accent) + u"; selection-color: " + cssColor(p.onAccent) + u"; }\n";
    // The 1 px border and 1 px margin become a 2 px border and no margin, so both states take up 2
    // px on each side.
    sheet +=
        u"QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus { border: 2px solid "
        + ring + u"; margin: 0px; }\n";
    sheet +=
        u"QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QComboBox:disabled, QSpinBox:disabled { "
        u"border-color: "
        + outlineDisabled + u"; color: " + fadedText + u"; }\n";
    // Filled buttons (the default kind). Qt draws square corners when the radius is more than
    // half the height: 18 px keeps the pill shape for every button 36 px high or more.
    sheet += u"QPushButton { background-color: " + cssColor(theme.filledButton) + u"; color: "
        + cssColor(theme.filledButtonText) + u"; border: 2px solid transparent; border-radius: 18px; padding: "
        + QString::number(theme.filledPaddingVertical / 2) + u"px " + QString::number(theme.filledPaddingHorizontal)
        + u"px; }\n";
    // Hovering changes the fill alone. The disabled rule below has the same specificity and comes
    // later, so it wins for a button that is both.
    sheet += u"QPushButton:hover { background-color: " + cssColor(withOpacity(theme.filledButton, 0.92)) + u"; }\n";
    // The unfocused button already has a transparent 2 px border, so the ring only recolours it
    // and the size stays the same.
    sheet += u"QPushButton:focus { border: 2px solid " + ring + u"; }\n";
    sheet += u"QPushButton:disabled { background-color: " + fadedFill + u"; color: " + fadedText + u"; }\n";
    // Outlined and segmented buttons: the outline, replaced by the ring when focused. Their
    // outline sits 1 px inside the control, so its radius is 1 px smaller than a filled
    // button's: with the same radius Qt finds the corners too large for the height and draws
    // them square.
    const QString outlinedKinds = u"QPushButton[kind=\"outlined\"], QPushButton[kind=\"segmented\"], "
                                  u"QToolButton[kind=\"segmented\"]"_qs;
    // Puts a state on each selector of the list. Appending ":focus" to the joined text would reach
    // the last selector only, and the others would match in every state.
    const auto each = [&](const QString& state) {
        QString out;
        // The split needs exactly a comma and one space between the selectors in outlinedKinds.
        for (const QString& selector : outlinedKinds.split(u", "_qs))
            out += (out.isEmpty() ? QString() : u", "_qs) + selector + state;
        return out;
    };
    // A kind selector is as specific as QPushButton:hover or QPushButton:disabled, so this rule
    // has to stay below the filled ones; above them, their fills would cover the transparent
    // background.
    sheet += outlinedKinds + u" { background-color: transparent; color: " + cssColor(c.primary)
        + u"; border: 1px solid " + outline + u"; margin: 1px; }\n";
    sheet += u"QPushButton[kind=\"outlined\"] { border-radius: 17px; }\n";
    sheet += each(u":focus"_qs) + u" { border: 2px solid " + ring + u"; margin: 0px; }\n";
    sheet += each(u":disabled"_qs) + u" { border: 1px solid " + outlineDisabled + u"; margin: 1px; color: " + fadedText
        + u"; }\n";
    sheet += u"QPushButton[kind=\"segmented\"], QToolButton[kind=\"segmented\"] { border-radius: 10px; padding: 6px "
             u"14px; }\n";
    // Hover, pressed and focus are equally specific, so this order gives focus priority over
    // pressed and pressed over hover, as in segmentedOverlay. Outlined buttons share these
    // overlays.
    sheet += each(u":hover"_qs) + u" { background-color: " + cssColor(*segmentedOverlay(stateHovered)) + u"; }\n";
    sheet += each(u":pressed"_qs) + u" { background-color: " + cssColor(*segmentedOverlay(statePressed)) + u"; }\n";
    sheet += each(u":focus"_qs) + u" { background-color: " + cssColor(*segmentedOverlay(stateFocused)) + u"; }\n";
    // The chosen segment stays filled whether hovered or focused, so the choice always shows.
    sheet += each(u":checked"_qs) + u", " + each(u":checked:hover"_qs) + u", " + each(u":checked:focus"_qs)
        + u" { background-color: " + cssColor(c.secondaryContainer) + u"; color: " + cssColor(c.onSecondaryContainer)
        + u"; font-weight: bold; }\n";
    // Text and icon buttons: no border until focused.
    sheet += u"QPushButton[kind=\"text\"], QToolButton { background-color: transparent; color: " + cssColor(c.primary)
        + u"; border: 2px solid transparent; border-radius: 18px; }\n";
    // Segmented tool buttons match the QToolButton rules too, but their own focus selector also
    // names the kind and is therefore more specific.
    sheet += u"QPushButton[kind=\"text\"]:focus, QToolButton:focus { border: 2px solid " + ring + u"; }\n";
    sheet += u"QPushButton[kind=\"text\"]:disabled, QToolButton:disabled { color: " + fadedText + u"; }\n";
    // Every other focusable control.
    sheet += u"QCheckBox:focus, QRadioButton:focus, QSlider:focus, QListView:focus, QTreeView:focus, QTabBar:focus { "
             u"outline: none; border: 2px solid "
        + ring + u"; border-radius: 6px; }\n";
    return sheet;
}

QString onBlackStyleSheet()
{
    // The focused state without the disabled bit yields a ring, so the dereference is valid.
    const QString ring = cssColor(onBlackFocusRing(stateFocused)->color);
    QString sheet;
    sheet += u"QScrollBar { background: transparent; }\n";
    sheet += u"QScrollBar::handle { background-color: " + cssColor(onBlackScrollbarThumb(0))
        + u"; border-radius: 4px; }\n";
    sheet += u"QScrollBar::handle:hover { background-color: " + cssColor(onBlackScrollbarThumb(stateHovered))
        + u"; }\n";
    // A pressed handle stands for the dragged state. It is normally hovered too, so this rule must
    // come after the hover rule to take effect.
    sheet += u"QScrollBar::handle:pressed { background-color: " + cssColor(onBlackScrollbarThumb(stateDragged))
        + u"; }\n";
    // Zero sizes remove the arrow buttons at the ends of the scrollbar.
    sheet += u"QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }\n";
    sheet += u"QAbstractButton:focus, QWidget:focus { border: 2px solid " + ring + u"; }\n";
    return sheet;
}

} // namespace fv
