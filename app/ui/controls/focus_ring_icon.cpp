/*
 * The icon follows the focus of an enclosing widget by installing itself as an event filter there
 * and repainting when focus comes or goes. Whether the ring is drawn is asked of that owner at
 * paint time, so no focus state is stored that could go stale.
 */
#include "ui/controls/focus_ring_icon.h"

#include <QEvent>
#include <QPainter>

namespace fv {

FocusRingIcon::FocusRingIcon(const QIcon& icon, int iconSize, QColor ringColor, QSize ringSize, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_iconSize(iconSize), m_ringColor(ringColor), m_ringSize(ringSize)
{
    // Clicks go through to the control around the icon, and the icon itself never takes the focus.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The 2-pixel pen is centred on the ring's outline and reaches 1 pixel outside it on each
    // side, hence the extra 2.
    setMinimumSize(std::max(iconSize, ringSize.width() + 2), std::max(iconSize, ringSize.height() + 2));
    findFocusOwner();
}

bool FocusRingIcon::ringShown() const
{
    // The QPointer turns null when the owner is destroyed, and the ring then counts as hidden.
    return m_owner && m_owner->hasFocus();
}

void FocusRingIcon::setRing(QColor color, QSize size)
{
    if (color == m_ringColor && size == m_ringSize)
        return;
    m_ringColor = color;
    m_ringSize = size;
    update();
}

void FocusRingIcon::findFocusOwner()
{
    QWidget* owner = parentWidget();
    while (owner && owner->focusPolicy() == Qt::NoFocus)
        owner = owner->parentWidget();
    if (owner == m_owner)
        return;
    // The filter is removed from the former owner first, so that its events no longer reach this
    // icon.
    if (m_owner)
        m_owner->removeEventFilter(this);
    m_owner = owner;
    if (m_owner)
        m_owner->installEventFilter(this);
    update();
}

bool FocusRingIcon::event(QEvent* event)
{
    // Looking again on Show catches ancestors that were reparented or given a focus policy after
    // construction.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        findFocusOwner();
    return QWidget::event(event);
}

bool FocusRingIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_owner && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    // The event is only observed; passing it on lets the owner handle its focus change as usual.
    return QWidget::eventFilter(watched, event);
}

void FocusRingIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    const QSizeF iconSize(m_iconSize, m_iconSize);
    const QRectF iconRect(box.center() - QPointF(iconSize.width() / 2, iconSize.height() / 2), iconSize);
    m_icon.paint(&painter, iconRect.toRect());
    if (!ringShown())
        return;
    const QRectF ring(box.center() - QPointF(m_ringSize.width() / 2.0, m_ringSize.height() / 2.0), QSizeF(m_ringSize));
    painter.setPen(QPen(m_ringColor, 2));
    painter.setBrush(Qt::NoBrush);
    // A radius of half the height makes the ends full semicircles.
    const qreal radius = m_ringSize.height() / 2.0;
    painter.drawRoundedRect(ring, radius, radius);
}

} // namespace fv
