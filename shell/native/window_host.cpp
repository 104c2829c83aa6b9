#include "native/window_host.h"

#include "native/x11_window_state.h"

#include <QApplication>
#include <QWindow>

namespace fv {

namespace {
uint32_t nativeId(QWidget* w)
{
    return w && w->windowHandle() ? uint32_t(w->winId()) : 0;
}
} // namespace

QtWindowHost::QtWindowHost(QWidget* window, QObject* parent) : WindowHost(parent), m_window(window)
{
    m_lastFocus = focused();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] {
        const bool now = focused();
        if (now == m_lastFocus)
            return;
        m_lastFocus = now;
        Q_EMIT focusChanged(now);
    });
}

void QtWindowHost::minimize()
{
    if (m_window)
        m_window->showMinimized();
}

std::optional<bool> QtWindowHost::minimized() const
{
    if (!m_window || !x11wm::available())
        return std::nullopt;
    return x11wm::iconic(uint32_t(m_window->winId()));
}

void QtWindowHost::present()
{
    if (!m_window)
        return;
    if (m_window->isMinimized() || m_window->isHidden()) {
        const Qt::WindowStates state = m_window->windowState() & ~Qt::WindowMinimized;
        m_window->setWindowState(state);
        m_window->show();
    }
    m_window->raise();
    m_window->activateWindow();
    // A window manager with focus-stealing prevention refuses an application's own request.
    if (x11wm::available())
        x11wm::requestActivation(nativeId(m_window));
}

void QtWindowHost::setFullScreen(bool on)
{
    if (!m_window || on == m_window->isFullScreen())
        return;
    if (on) {
        m_beforeFullScreen = m_window->windowState() & ~Qt::WindowMinimized;
        m_window->showFullScreen();
    } else {
        m_window->setWindowState(m_beforeFullScreen);
        m_window->show();
    }
}

bool QtWindowHost::focused() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void QtWindowHost::requestAttention()
{
    if (!m_window)
        return;
    QApplication::alert(m_window, 0);
    // Qt asks the window manager for demands-attention only; the ICCCM urgency hint is what
    // window managers and task bars without that state show.
    if (x11wm::available())
        x11wm::setUrgencyHint(nativeId(m_window), true);
}

void QtWindowHost::cancelAttention()
{
    if (!m_window)
        return;
    // Qt has no call to take an alert back: clear its own alert state through its private slot
    // so that a later alert is sent again, then take the state and the hint back ourselves.
    if (QWindow* handle = m_window->windowHandle())
        QMetaObject::invokeMethod(handle, "_q_clearAlert");
    if (x11wm::available()) {
        x11wm::setDemandsAttention(nativeId(m_window), false);
        x11wm::setUrgencyHint(nativeId(m_window), false);
    }
}

} // namespace fv
