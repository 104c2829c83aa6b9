/*
 * Lays a few widgets over the host while fullscreen is on and decides which are visible and where
 * they stand. Mouse events from eventFilter() and the clock's timers change flags such as
 * m_panelOpen and m_hovered, the notice, or the handle's fraction. refresh() derives texts, styles
 * and visibility from that state and ends in place(), which computes the geometry from the host's
 * size. A setter for new visible state must therefore end in refresh() too. Nothing appears until
 * setShown(true), which also installs the application-wide filter that notices clicks outside the
 * panel.
 */
#include "ui/session/fullscreen_view.h"

#include "desk/desk.h"
#include "ui/tabs/tab_list.h"
#include "platform/clock.h"
#include "text/i18n.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/controls/flow_layout.h"
#include "ui/controls/plain_text.h"
#include "ui/session/chat_panel.h"
#include "ui/session/keyboard_dialog.h"
#include "session/session.h"
#include "session/session_chat.h"
#include "session/session_inactivity.h"
#include "ui/session/inactivity_banner.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace fv {

namespace {
const QString hintText = QStringLiteral("Session options are in the tab at the top. Esc or F11 leaves fullscreen.");
const QString panelHint = QStringLiteral("Esc or F11 leaves fullscreen. Drag the tab to move it along the top edge.");

// Climbs from the object itself through its parent widgets. An object that is no widget, such as
// the QWindow that gets a mouse press first, gives false. The climb crosses window borders, so a
// dialog whose parent lies in the area counts as inside.
bool inside(QObject* object, const QWidget* area)
{
    for (auto* widget = qobject_cast<QWidget*>(object); widget; widget = widget->parentWidget())
        if (widget == area)
            return true;
    return false;
}
} // namespace

// At width 1000 the margin is capped at 140 and the centre stays within 240..760; at 600 it is
// 100, which gives 200..400. At 200 both ends are 100, so the middle is returned.
double handleCentre(double width, double fraction)
{
    const double margin = std::clamp((width - 200) / 4, 0.0, 140.0);
    const double low = margin + 100;
    const double high = width - margin - 100;
    if (high <= low)
        return width / 2;
    return std::clamp(fraction * width, low, high);
}

// The size is cut before the position is found, as the right limit depends on the final width. A
// 460 px child in a 400 px view becomes 384 wide, and 400 - 8 - 384 leaves x = 8. In a 1000 px
// view with centre 240 it keeps its 460 px and stands at 240 - 230 = 10.
QRect belowHandle(QSize view, QSize child, double centre, int top)
{
    const int width = std::min(child.width(), std::max(0, view.width() - 16));
    const int height = std::min(child.height(), std::max(0, view.height() - top - 8));
    const int highest = view.width() - 8 - width;
    // Below a view width of 16 the right limit drops under 8, and std::clamp must not be given
    // reversed bounds.
    const int x = highest >= 8 ? std::clamp(int(centre - width / 2.0), 8, highest) : 8;
    return QRect(x, top, width, height);
}

// The host owns both the widgets and this object. m_host turns null when the host dies, so the
// methods that restyle or place the widgets test it first.
FullscreenView::FullscreenView(SessionTab& tab, Clock& clock, FullscreenActions actions, QWidget* host)
    : QObject(host), m_tab(tab), m_clock(clock), m_actions(std::move(actions)), m_host(host)
{
    m_handle = new QPushButton(host);
    m_handle->setObjectName(QStringLiteral("fullscreen-handle"));
    m_handle->setFixedSize(handleWidth, 32);
    m_handle->setCursor(Qt::PointingHandCursor);
    // The Tab key can focus the handle but a click doesn't, so using it with the mouse leaves the
    // keyboard focus where it was.
    m_handle->setFocusPolicy(Qt::TabFocus);
    m_handle->installEventFilter(this);
    connect(m_handle, &QPushButton::clicked, this, [this] { m_panelOpen ? closePanel() : openPanel(); });

    m_bubble = plainLabel(host);
    m_bubble->setObjectName(QStringLiteral("fullscreen-hint"));
    m_bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_bubble->setWordWrap(true);
    m_bubble->setAlignment(Qt::AlignCenter);
    m_bubble->setMaximumWidth(460);
    QFont bubbleFont = m_bubble->font();
    bubbleFont.setPointSize(13);
    m_bubble->setFont(bubbleFont);

    m_panel = new QFrame(host);
    m_panel->setObjectName(QStringLiteral("fullscreen-controls"));
    m_panel->setAttribute(Qt::WA_StyledBackground, true);
    m_panel->setMaximumWidth(760);
    // Enter and leave events of the panel steer the close timer in eventFilter().
    m_panel->installEventFilter(this);
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(12, 10, 12, 10);
    auto* row = new FlowLayout(nullptr, 6);
    // An empty action is accepted and gives a button that does nothing when clicked.
    const auto add = [&](const QString& key, const QString& text, std::function<void()> action) {
        auto* button = new QPushButton(text, m_panel);
        button->setObjectName(key);
        connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
            if (action)
                action();
        });
        row->addWidget(button);
        return button;
    };
    add(QStringLiteral("fullscreen-chat"), QStringLiteral("Chat & files"), m_actions.chat);
    m_ctrlAltDel = add(QStringLiteral("fullscreen-ctrl-alt-del"), QStringLiteral("Ctrl+Alt+Del"), [this] {
        // Sends the first entry of keyCombinations(), so this button depends on the order of that
        // list. The click may have moved the focus to the button; handing it back to the host lets
        // typing go there again.
        sendKeyCombination(m_tab, keyCombinations().front().keys);
        if (m_host)
            m_host->setFocus();
    });
    m_keyboard = add(QStringLiteral("fullscreen-keyboard"), trText(QStringLiteral("Keyboard")), [this] {
        // Closed first, so that the panel doesn't stay open behind the dialog.
        closePanel();
        if (m_actions.keyboard)
            m_actions.keyboard();
    });
    add(QStringLiteral("exit-fullscreen"), QStringLiteral("Exit fullscreen"), m_actions.exit);
    QPushButton* end = add(QStringLiteral("fullscreen-end-session"), QStringLiteral("End session"), m_actions.end);
    end->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                      " padding: 5px 14px; }")
                           .arg(cssColor(warningColor())));
    column->addLayout(row);
    m_panelStatus = plainLabel(m_panel);
    m_panelStatus->setObjectName(QStringLiteral("fullscreen-toolbar-hint"));
    QFont small = m_panelStatus->font();
    small.setPixelSize(13);
    m_panelStatus->setFont(small);
    m_panelStatus->setWordWrap(true);
    column->addWidget(m_panelStatus);

    // The countdown keeps its own text and visibility; its frame here stands over the picture.
    m_inactivity = new QWidget(host);
    m_inactivity->setObjectName(QStringLiteral("fullscreen-inactivity"));
    auto* inactivityLayout = new QVBoxLayout(m_inactivity);
    inactivityLayout->setContentsMargins(0, 0, 0, 0);
    inactivityLayout->addWidget(new InactivityBanner(tab, m_inactivity));

    host->installEventFilter(this);
    onTabChanged(m_tab, this, [this] { refresh(); });
    // Without these calls the children would appear together with the host when it is first shown.
    m_handle->hide();
    m_bubble->hide();
    m_panel->hide();
    m_inactivity->hide();
}

FullscreenView::~FullscreenView()
{
    // The view may go while still shown. Removing a filter that isn't installed is ignored, so
    // m_shown needs no test.
    qApp->removeEventFilter(this);
}

QWidget* FullscreenView::handle() const
{
    return m_handle;
}
QWidget* FullscreenView::panel() const
{
    return m_panel;
}
QWidget* FullscreenView::bubble() const
{
    return m_bubble;
}
QWidget* FullscreenView::inactivity() const
{
    return m_inactivity;
}

void FullscreenView::setShown(bool on)
{
    // A repeated call must not start the hint anew.
    if (on == m_shown)
        return;
    m_shown = on;
    if (on) {
        showHint();
        // This filter sees the events of all objects in the GUI thread, so it is installed just
        // while the controls are shown.
        qApp->installEventFilter(this);
    } else {
        // This also cancels a pending hover timer, which could otherwise set m_panelOpen while the
        // controls are hidden. Clearing m_hovered lets the next entry start with an unlit handle.
        closePanel();
        m_hovered = false;
        qApp->removeEventFilter(this);
    }
    refresh();
}

void FullscreenView::setNotice(const QString& text)
{
    m_notice = text;
    refresh();
}

void FullscreenView::openPanel()
{
    // Both timers go even if the panel is already open: a click can come before the hover delay
    // ends, and a pending close must not shut a panel that was just asked for.
    cancelTimer(m_openTimer);
    cancelTimer(m_closeTimer);
    if (m_panelOpen || !m_host)
        return;
    m_panelOpen = true;
    refresh();
}

void FullscreenView::closePanel()
{
    // Cancelled before the test, so that a call during the hover delay also stops the panel from
    // opening.
    cancelTimer(m_openTimer);
    cancelTimer(m_closeTimer);
    if (!m_panelOpen || !m_host)
        return;
    m_panelOpen = false;
    refresh();
}

// With the panel closed this just calls off a pending opening, which is how leaving the handle
// within 200 ms keeps it shut.
void FullscreenView::closePanelSoon()
{
    cancelTimer(m_openTimer);
    cancelTimer(m_closeTimer);
    if (m_panelOpen)
        m_closeTimer = m_clock.singleShot(
            closeDelayMs, [this] { closePanel(); }, this);
}

// Restarting the timer gives a new entry its full 4 s. Leaving fullscreen doesn't stop it:
// m_hintShown may stay true until it fires, while m_shown keeps the bubble hidden.
void FullscreenView::showHint()
{
    cancelTimer(m_hintTimer);
    m_hintShown = true;
    m_hintTimer = m_clock.singleShot(
        hintMs,
        [this] {
            m_hintShown = false;
            refresh();
        },
        this);
    refresh();
}

// The drag starts from the clamped centre, not from the raw fraction, so the handle reacts at once
// after the view has shrunk. A fraction of 0.76 in a 600 px view would mean 456 but stands at 400;
// dx = -10 moves it to 390 and stores 0.65. The result is clamped again, so pushing against an end
// adds up no hidden distance.
void FullscreenView::dragHandle(double dx)
{
    if (!m_host)
        return;
    const double width = m_host->width();
    if (width <= 0)
        return;
    m_fraction = handleCentre(width, (handleCentre(width, m_fraction) + dx) / width) / width;
    place();
}

// Entering keeps an open panel open, or arms the opening of a closed one. A panel closed by a
// click on the handle stays closed until the mouse leaves and enters again.
void FullscreenView::hover(bool in)
{
    m_hovered = in;
    if (in) {
        cancelTimer(m_closeTimer);
        cancelTimer(m_openTimer);
        if (!m_panelOpen)
            m_openTimer = m_clock.singleShot(
                openDelayMs, [this] { openPanel(); }, this);
    } else {
        closePanelSoon();
    }
    refresh();
}

void FullscreenView::refresh()
{
    if (!m_host)
        return;
    const bool control = m_tab.canControl();
    m_ctrlAltDel->setEnabled(control);
    m_keyboard->setEnabled(control);
    // Looked up by object name, so this name must match the one given in the constructor.
    if (auto* chat = m_panel->findChild<QPushButton*>(QStringLiteral("fullscreen-chat")))
        chat->setText(literalButtonText(chatFilesLabel(m_tab)));

    const Session* session = m_tab.session();
    const int unread = session ? session->chatPart().unreadChat() : 0;
    const bool unreadSomething = unread > 0 || offerWaiting(m_tab);
    const QString peer = m_tab.peerName();
    const QString arrow = m_panelOpen ? QStringLiteral("▴") : QStringLiteral("▾");
    // The name gets 150 of the 200 px and is cut with an ellipsis beyond that; the rest is for the
    // padding, the unread dot and the arrow.
    const QString name = m_handle->fontMetrics().elidedText(peer, Qt::ElideRight, handleWidth - 50);
    m_handle->setText(name + (unreadSomething ? QStringLiteral(" •") : QString()) + QStringLiteral("  ") + arrow);
    // mid(14) drops the first 14 characters of chatFilesAccessibleName(), so a change to how that
    // text begins must be matched here.
    m_handle->setAccessibleName(
        QStringLiteral("Session options for ") + peer
        + (unreadSomething ? QStringLiteral(", ") + chatFilesAccessibleName(unread, offerWaiting(m_tab)).mid(14)
                           : QString()));
    const bool lit = m_panelOpen || m_hovered;
    m_handle->setStyleSheet(
        QStringLiteral("QPushButton#fullscreen-handle { background: %1; color: %2; border: 1px solid %3;"
                       " border-top: none; border-bottom-left-radius: 10px; border-bottom-right-radius: 10px;"
                       " padding: 0 8px; min-height: 0; }")
            .arg(cssColor(withOpacity(surfacePanel(), lit ? 0.97 : 0.8)), cssColor(textColor()),
                 cssColor(lit ? accent() : surfaceBorder())));
    m_panel->setStyleSheet(
        QStringLiteral("QFrame#fullscreen-controls { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(cssColor(surfacePanel()), cssColor(surfaceBorder())));
    m_bubble->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; padding: 6px 12px; }")
            .arg(cssColor(withOpacity(surfacePanel(), 0.92)), cssColor(textColor())));

    // A notice outranks the hint. With neither, the text is empty and the bubble stays hidden.
    const QString bubbleText = !m_notice.isEmpty() ? m_notice : m_hintShown ? hintText : QString();
    // The object name follows what is shown. The bubble's style selects by type, not by name, so
    // it applies under both names.
    m_bubble->setObjectName(m_notice.isEmpty() ? QStringLiteral("fullscreen-hint") : QStringLiteral("session-notice"));
    m_bubble->setText(bubbleText);
    m_panelStatus->setObjectName(m_notice.isEmpty() ? QStringLiteral("fullscreen-toolbar-hint")
                                                    : QStringLiteral("session-notice"));
    m_panelStatus->setText(m_notice.isEmpty() ? panelHint : m_notice);

    m_inactivity->setStyleSheet(QStringLiteral("QFrame#inactivity-banner { background: %1; } QLabel { color: %2; }")
                                    .arg(cssColor(surfacePanel()), cssColor(textColor())));
    const bool warned = session && !session->host() && session->inactivity().inactivityEndsAt().has_value();

    // Visibility is set before place(), which lays out just the widgets that isVisible() reports.
    // The bubble gives way to the open panel, whose status line carries the same notice.
    m_handle->setVisible(m_shown);
    m_inactivity->setVisible(m_shown && warned);
    m_panel->setVisible(m_shown && m_panelOpen);
    m_bubble->setVisible(m_shown && !m_panelOpen && !bubbleText.isEmpty());
    place();
}

// Each raise() puts its widget above those raised before, so the panel comes last and covers the
// countdown where a low view makes them overlap.
void FullscreenView::place()
{
    if (!m_host || !m_shown)
        return;
    const QSize view = m_host->size();
    const double centre = handleCentre(view.width(), m_fraction);
    m_handle->move(int(centre - handleWidth / 2.0), 0);
    m_handle->raise();
    if (m_bubble->isVisible()) {
        m_bubble->adjustSize();
        m_bubble->setGeometry(belowHandle(view, m_bubble->sizeHint().boundedTo(QSize(460, 80)), centre, 36));
        m_bubble->raise();
    }
    if (m_inactivity->isVisible()) {
        // In a 1000 x 700 view a countdown 60 px high gets x = 240, y = 700 - 60 - 16 = 624 and
        // width 520. In a very low view y stops at 0.
        const int width = std::min(inactivityWidth, std::max(0, view.width() - 16));
        const int height = m_inactivity->sizeHint().height();
        m_inactivity->setGeometry((view.width() - width) / 2, std::max(0, view.height() - height - inactivityMargin),
                                  width, height);
        m_inactivity->raise();
    }
    if (m_panel->isVisible()) {
        const int width = std::min(760, std::max(0, view.width() - 16));
        // The height comes from the layout, since the buttons wrap into more rows as the width
        // shrinks. A layout without height-for-width answers -1, and the size hint is used
        // instead.
        const QSize wanted(width,
                           m_panel->layout()->heightForWidth(width) > 0 ? m_panel->layout()->heightForWidth(width)
                                                                        : m_panel->sizeHint().height());
        m_panel->setGeometry(belowHandle(
            view, QSize(std::min(wanted.width(), m_panel->sizeHint().width() + 40), wanted.height()), centre, 32));
        m_panel->raise();
    }
}

// While shown, the view filters both the application and the handle, so one handle event can
// arrive here twice. The branches must bear that: the second pass of a move finds m_dragFrom
// already at x and drags by 0.
bool FullscreenView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        place();
    } else if (watched == m_handle) {
        switch (event->type()) {
        case QEvent::Enter:
            hover(true);
            break;
        case QEvent::Leave:
            hover(false);
            break;
        case QEvent::MouseButtonPress:
            // Global coordinates, because the handle moves under the mouse during a drag and local
            // ones would shift with it.
            m_dragFrom = static_cast<QMouseEvent*>(event)->globalPosition().x();
            m_handle->setProperty("dragged", false);
            break;
        case QEvent::MouseMove:
            if (m_dragFrom) {
                const double x = static_cast<QMouseEvent*>(event)->globalPosition().x();
                // Less than 3 px still counts as a click. m_dragFrom stays put until then, so slow
                // 1 px moves add up, and once the drag has begun even 1 px is followed.
                if (std::abs(x - *m_dragFrom) >= 3 || m_handle->property("dragged").toBool()) {
                    m_handle->setProperty("dragged", true);
                    dragHandle(x - *m_dragFrom);
                    m_dragFrom = x;
                }
            }
            break;
        case QEvent::MouseButtonRelease: {
            m_dragFrom.reset();
            // A drag is not a click.
            if (m_handle->property("dragged").toBool()) {
                // The release is swallowed, so the button emits no clicked() and its pressed look
                // must be undone here.
                m_handle->setDown(false);
                m_handle->setProperty("dragged", false);
                return true;
            }
            break;
        }
        default:
            break;
        }
    } else if (watched == m_panel) {
        // The panel begins at y = 32, right under the handle. Moving down from the handle starts
        // the close timer, and entering the panel cancels it.
        if (event->type() == QEvent::Enter)
            cancelTimer(m_closeTimer);
        else if (event->type() == QEvent::Leave)
            closePanelSoon();
    } else if (m_panelOpen && event->type() == QEvent::MouseButtonPress && !inside(watched, m_panel)
               && !inside(watched, m_handle) && inside(watched, m_host)) {
        // A click elsewhere on the view closes the panel.
        closePanel();
    }
    // The click that closes the panel isn't consumed: the base class returns false, and it goes on
    // to the widget under the mouse.
    return QObject::eventFilter(watched, event);
}

} // namespace fv
