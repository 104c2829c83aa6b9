/*
 * Filters the events of a dialog and of its guarded controls. The dialog's Show event sets the
 * starting time, and presses on the controls are swallowed until ready() finds that enough time
 * has passed.
 */
#include "ui/controls/arrival_guard.h"

#include "platform/clock.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace fv {

namespace {
// The keys with which a focused button, checkbox or row is pressed.
bool pressKey(const QEvent* event)
{
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
}
} // namespace

ArrivalGuard::ArrivalGuard(QWidget* dialog, Clock& clock) : QObject(dialog), m_dialog(dialog), m_clock(clock)
{
    dialog->installEventFilter(this);
    // A dialog that is already visible sends no Show event for this appearance, so counting starts
    // now.
    if (dialog->isVisible())
        m_shownAt = m_clock.monotonicMs();
}

void ArrivalGuard::guard(QWidget* control)
{
    control->installEventFilter(this);
    // Covers the children that exist at this call; ones added later need another guard() call.
    for (QWidget* child : control->findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool ArrivalGuard::ready() const
{
    // Shown at 5000, it is false at 5999 and true from 6000.
    return m_shownAt && m_clock.monotonicMs() - *m_shownAt >= delayMs;
}

bool ArrivalGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_dialog) {
        if (event->type() == QEvent::Show)
            m_shownAt = m_clock.monotonicMs();
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return !ready();
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return pressKey(event) && !ready();
    default:
        return false;
    }
}

} // namespace fv
