/*
 * Draws check box indicators itself and leaves every other primitive to Fusion. All colours come
 * from the option's palette, in its normal or disabled group, so the indicator follows the palette
 * of the widget being drawn.
 */
#include "ui/controls/app_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace fv {

namespace {

// The indicator of a check box (or of a checkable item) in `rect`.
void drawCheckIndicator(const QStyleOption& option, QPainter* painter)
{
    const QPalette& colors = option.palette;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const bool on = option.state & QStyle::State_On;
    const bool partly = option.state & QStyle::State_NoChange;
    const qreal border = 2;
    // A stroke is centred on its path, so the box shrinks by half the pen on each side to stay
    // inside the rectangle: 18 by 18 becomes 16 by 16.
    const QRectF box = QRectF(option.rect).adjusted(border / 2, border / 2, -border / 2, -border / 2);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (on || partly) {
        const QColor fill = colors.color(group, QPalette::Highlight);
        painter->setPen(QPen(fill, border));
        painter->setBrush(fill);
    } else {
        painter->setPen(QPen(colors.color(group, QPalette::Dark), border));
        painter->setBrush(colors.color(group, QPalette::Base));
    }
    painter->drawRoundedRect(box, 2, 2);
    // The pressed state is a 12% veil of the text colour over the box, laid before the mark so
    // that the mark keeps its full colour.
    if (option.state & QStyle::State_Sunken) {
        QColor press = colors.color(group, QPalette::Text);
        press.setAlphaF(0.12);
        painter->setPen(Qt::NoPen);
        painter->setBrush(press);
        painter->drawRoundedRect(box, 2, 2);
    }

    const QRectF inner = box.adjusted(box.width() * 0.18, box.height() * 0.18, -box.width() * 0.18,
                                      -box.height() * 0.18);
    // The mark grows with the box but never gets thinner than 1.6: a box 16 wide gives about 2.3,
    // and below 11.2 the minimum applies.
    QPen mark(colors.color(group, QPalette::HighlightedText), std::max<qreal>(1.6, box.width() / 7));
    mark.setCapStyle(Qt::RoundCap);
    mark.setJoinStyle(Qt::RoundJoin);
    painter->setPen(mark);
    painter->setBrush(Qt::NoBrush);
    // Tested before the checked state, so a partly checked box gets a dash and never a tick.
    if (partly) {
        painter->drawLine(QPointF(inner.left(), inner.center().y()), QPointF(inner.right(), inner.center().y()));
    } else if (on) {
        QPainterPath tick;
        tick.moveTo(inner.left(), inner.top() + inner.height() * 0.55);
        tick.lineTo(inner.left() + inner.width() * 0.38, inner.bottom() - inner.height() * 0.08);
        tick.lineTo(inner.right(), inner.top() + inner.height() * 0.1);
        painter->drawPath(tick);
    }
    painter->restore();
}

} // namespace

// The proxy style takes ownership of the Fusion instance created here.
AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    if (element == PE_IndicatorCheckBox && option) {
        drawCheckIndicator(*option, painter);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

} // namespace fv
