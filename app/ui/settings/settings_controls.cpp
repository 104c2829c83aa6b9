/*
 * Makes the labels, buttons and switches of the settings panels and gives them their keyboard,
 * wheel and colour behaviour. A toned label carries its tone as a dynamic property, so
 * `repaintTones` can find it again and rebuild its style sheet from the current palette. The
 * behaviour of buttons and menus comes from event filters that are children of the widget they
 * watch, so a filter goes away with its widget.
 */
#include "ui/settings/settings_controls.h"

#include "theme/palette.h"
#include "theme/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace fv {

namespace {
const char* const toneProperty = "settingsTone";

// Enter and Return press a focused button or switch, as Space does.
class EnterClicksSettingButton : public QObject {
public:
    using QObject::QObject;
    // Returning false lets the event go on to the button, so Space and Tab keep their usual
    // effect.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || (key != Qt::Key_Return && key != Qt::Key_Enter) || !button->isEnabled())
            return false;
        button->click();
        // Consumed, so the key press does not travel on to the parents, where a dialog could take
        // Enter for its default button.
        return true;
    }
};

Argb toneColor(TextTone tone)
{
    switch (tone) {
    case TextTone::muted:
        return muted();
    case TextTone::warning:
        return warningColor();
    case TextTone::danger:
        return danger();
    case TextTone::normal:
        break;
    }
    return textColor();
}
} // namespace

QLabel* settingsHeading(QWidget* parent, const QString& key)
{
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(20);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel* settingsLine(QWidget* parent, const QString& key, TextTone tone, bool selectable)
{
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    paintTone(label, tone);
    return label;
}

void paintTone(QLabel* label, TextTone tone)
{
    // Kept as an int so that `repaintTones` can turn it back into a `TextTone`; a label without
    // the property is skipped there.
    label->setProperty(toneProperty, int(tone));
    // Selectable lines take the keyboard focus and show the ring then; the others line up
    // with the headings.
    if (label->textInteractionFlags() & Qt::TextSelectableByKeyboard)
        label->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 2px solid transparent; border-radius: 4px; } "
                                            "QLabel:focus { border-color: %2; }")
                                 .arg(cssColor(toneColor(tone)), cssColor(focusRing().color)));
    else
        label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(cssColor(toneColor(tone))));
}

void repaintTones(QWidget* root)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // `settingsHeading` sets no tone, so its labels give an invalid value here and keep the
        // colour they inherit.
        const QVariant tone = label->property(toneProperty);
        if (tone.isValid())
            paintTone(label, TextTone(tone.toInt()));
    }
}

QPushButton* settingsButton(QWidget* parent, const QString& key, const QString& kind)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(key);
    button->setProperty("kind", kind);
    // Enter and Space both press a focused button; Enter never presses another one.
    button->setAutoDefault(false);
    enterActivates(button);
    return button;
}

// A wheel turned over a menu that has not got the focus scrolls the page instead of
// changing the setting under the pointer.
class WheelNeedsFocus : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Wheel || !widget || widget->hasFocus())
            return false;
        // Ignored as well as filtered: the menu does not see the event, and Qt offers a wheel
        // event that was not accepted to the parent widget, up to the scrolling page.
        event->ignore();
        return true;
    }
};

void wheelNeedsFocus(QWidget* root)
{
    for (QComboBox* menu : root->findChildren<QComboBox*>()) {
        // The mark keeps a second call over the same tree from installing another filter.
        if (menu->property("wheelNeedsFocus").toBool())
            continue;
        menu->setProperty("wheelNeedsFocus", true);
        // By default a combo box takes the focus from the wheel itself, which would defeat the
        // filter; `StrongFocus` leaves Tab and click.
        menu->setFocusPolicy(Qt::StrongFocus);
        menu->installEventFilter(new WheelNeedsFocus(menu));
    }
}

void enterActivates(QAbstractButton* button)
{
    button->installEventFilter(new EnterClicksSettingButton(button));
}

SettingsSwitch addSwitch(QVBoxLayout* column, QWidget* parent, const QString& key)
{
    SettingsSwitch made;
    made.box = new QCheckBox(parent);
    made.box->setObjectName(key);
    enterActivates(made.box);
    // The name follows from the switch's own: `relay-only` gets `relay-only-subtitle`.
    made.subtitle = settingsLine(parent, key + QStringLiteral("-subtitle"), TextTone::muted);
    made.subtitle->setContentsMargins(26, 0, 0, 0);
    column->addWidget(made.box);
    column->addWidget(made.subtitle);
    return made;
}

} // namespace fv
