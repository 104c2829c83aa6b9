/*
 * Keeps a label at a fixed width that holds its own text and each of the alternatives, measuring
 * again on setLabel() and on a font change. Change the text through setLabel(), since a plain
 * setText() leaves the old width.
 */
#include "ui/controls/same_width_text.h"

#include "ui/controls/plain_text.h"

#include <QEvent>
#include <cmath>

namespace fv {

int sameWidth(const QFontMetricsF& metrics, const QString& label, const QStringList& alternatives)
{
    qreal widest = metrics.horizontalAdvance(label);
    for (const QString& alternative : alternatives)
        widest = std::max(widest, metrics.horizontalAdvance(alternative));
    // Rounded up so that no glyph is clipped: 41.2 becomes 42.
    return int(std::ceil(widest));
}

SameWidthText::SameWidthText(const QString& label, QStringList alternatives, QWidget* parent)
    : QLabel(parent), m_alternatives(std::move(alternatives))
{
    makePlain(this);
    setAlignment(Qt::AlignCenter);
    setWordWrap(false);
    setLabel(label);
}

void SameWidthText::setLabel(const QString& label)
{
    setText(label);
    fit();
}

void SameWidthText::fit()
{
    const QMargins m = contentsMargins();
    // The fixed width includes the margins, so they are added to the text's width.
    setFixedWidth(sameWidth(QFontMetricsF(font()), text(), m_alternatives) + m.left() + m.right());
}

void SameWidthText::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fit();
}

} // namespace fv
