/*
 * Lays a translucent sheet of colour over its parent and turns a mouse press on it into clicked();
 * it stays hidden until cover() is called.
 */
#include "ui/controls/scrim.h"

#include "theme/color_scheme.h"

#include <QMouseEvent>
#include <QPainter>

namespace fv {

Scrim::Scrim(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scrim"));
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void Scrim::cover()
{
    // Read once per call: a parent resized later needs cover() again.
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    show();
    raise();
}

void Scrim::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(withOpacity(appColors().scrim, 0.32)));
}

void Scrim::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    Q_EMIT clicked();
}

} // namespace fv
