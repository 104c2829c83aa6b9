#pragma once
// Texts on screen are shown as written, never as markup. A QLabel or a tooltip left to guess
// takes a text that looks like HTML as rich text: a name from the other desk could then load
// images (an <img> naming /dev/zero reads it until memory runs out), draw a fake desk ID, or
// colour a fake "Verified". Every label of the screens is made here, plain; tooltips and the
// texts of notices go through here too.
#include "theme/palette.h"

#include <QLabel>

namespace fv {

// A label that shows its text as plain text.
QLabel* plainLabel(QWidget* parent, const QString& text = {});
// A plain label that wraps its text at word boundaries.
QLabel* wrappedLabel(QWidget* parent, const QString& text);
// A style sheet that gives a label's text `color`, and a pixel size when one is given.
QString colorStyle(Argb color, int pixelSize = 0);
// Makes an existing label (or one of a QLabel subclass) show its text as plain text.
void makePlain(QLabel* label);
// Sets `text` on `label` and shows the label only while the text is not empty.
void showText(QLabel* label, const QString& text);

// `text` as a tooltip shows it as written: tooltips guess rich text too, so a text that
// could pass for markup is escaped into a paragraph of its own. Cut to the notice length.
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget* widget, const QString& text);

// The label of a notice, a banner or a status line: plain, word-wrapped, with the text cut as
// `noticeText` cuts it. A word wider than the label is elided, and the label asks for no more
// width than a few characters, so no text can widen the window it is in.
class NoticeLabel : public QLabel {
public:
    explicit NoticeLabel(QWidget* parent = nullptr);
    // Shows `text` after `noticeText`.
    void setNotice(const QString& text);
    // The text shown, before any word was elided to fit.
    QString notice() const { return m_notice; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
    QString m_notice;
};

} // namespace fv
