/*
 * Draws the power symbol at two pixel sizes, so the icon has a sharper pixmap for high-density
 * screens.
 */
#include "ui/wake/wake_icons.h"

#include <QPainter>
#include <QPixmap>

namespace fv {

QIcon powerIcon(const QColor& colour)
{
    QIcon icon;
    for (int size : {18, 36}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(colour, size / 9.0, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        const qreal m = size * 0.2;
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock: 300
        // degrees from 120 end at 60, centring the gap at 90.
        const QRectF ring(m, m, size - 2 * m, size - 2 * m);
        // An open ring with a bar through its gap at the top.
        painter.drawArc(ring, 120 * 16, 300 * 16);
        painter.drawLine(QPointF(size / 2.0, size * 0.12), QPointF(size / 2.0, size * 0.5));
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace fv
