#pragma once
// The pieces the Settings panels are made of: headings, plain-text lines in a tone of the
// current palette, buttons of a kind, and switches with a subtitle.
#include <QString>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace fv {

enum class TextTone { normal, muted, warning, danger };

// 20 px bold; `key` becomes the object name.
QLabel* settingsHeading(QWidget* parent, const QString& key = {});
// A wrapping plain-text line (never markup); selectable by mouse and keyboard when asked.
QLabel* settingsLine(QWidget* parent, const QString& key = {}, TextTone tone = TextTone::normal,
                     bool selectable = false);
// Colours the line for its tone from the current palette; call again after a theme change.
void paintTone(QLabel* label, TextTone tone);
// Repaints every line made by `settingsLine` under `root` (the tone is kept on the label).
void repaintTones(QWidget* root);
// A button of a kind of the style sheet: "filled", "outlined", "text", "segmented".
QPushButton* settingsButton(QWidget* parent, const QString& key, const QString& kind = QStringLiteral("filled"));

// Enter and Return press the button while it has the focus, as Space does.
void enterActivates(QAbstractButton* button);

// Every menu under `root`: the wheel changes it only while it has the keyboard focus.
void wheelNeedsFocus(QWidget* root);

// A switch (check box) with its title and a muted subtitle below it, added to `column`.
struct SettingsSwitch {
    QCheckBox* box = nullptr;
    QLabel* subtitle = nullptr;
};
SettingsSwitch addSwitch(QVBoxLayout* column, QWidget* parent, const QString& key);

} // namespace fv
