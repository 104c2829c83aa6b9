#pragma once
// Small parts the Devices and History pages are made of: muted lines, icons as labels, page
// buttons that take the keyboard focus, the empty-list panel, and a text cut to a number of lines.
#include <QIcon>
#include <QString>

class QAbstractButton;
class QFontMetrics;
class QLabel;
class QPushButton;
class QWidget;

namespace fv {

// A plain, word-wrapped label of `px` pixels in the theme's secondary text colour.
QLabel* mutedLine(const QString& text, int px, QWidget* parent);
// An icon of `size` pixels as a label.
QLabel* iconLabel(const QIcon& icon, int size, QWidget* parent);
// A button of `kind` ("filled", "outlined", "text") named `key`, reachable with Tab and
// pressed with Space or Enter.
QPushButton* pageButton(const QString& key, const QString& kind, const QIcon& icon, QWidget* parent);
// Enter presses `button` while it has the focus, as Space does.
void enterPresses(QAbstractButton* button);
// The panel a page shows while it lists nothing: an icon, a title and a line, centred. The panel
// is named `key` + "-empty", the title `key` + "-empty-title".
struct EmptyPanel {
    QWidget* panel;
    QLabel* title;
    QLabel* line;
};
EmptyPanel emptyPanel(const QString& key, const QIcon& icon, QWidget* parent);
// `text` as word-wrapped lines of `width` pixels, cut with "…" after `lines` lines.
QString fitLines(const QString& text, const QFontMetrics& metrics, int width, int lines);

} // namespace fv
