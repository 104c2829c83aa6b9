/*
 * Builds a wrapping row of session buttons with a status line under it, and recomputes both from
 * the tab whenever something changes. Setters, tab changes, the renderer's size and the toolbar's
 * own resizes all lead to `refresh`, which reads the whole state anew instead of patching parts of
 * it. Buttons made by `addButton` exist only when their action was given at construction, so those
 * pointers may be null for the toolbar's whole life. The status line shows one text at a time, and
 * a timed notice set by `showBarNotice` goes before the others.
 */
#include "ui/session/session_toolbar.h"

#include "desk/desk.h"
#include "ui/tabs/tab_list.h"
#include "text/i18n.h"
#include "text/notice_text.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "media/video_renderer.h"
#include "platform/clock.h"
#include "ui/controls/flow_layout.h"
#include "ui/controls/plain_text.h"
#include "ui/session/chat_panel.h"
#include "ui/session/session_menus.h"
#include "session/session_chat.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace fv {

namespace {

const QString keyboardHint = QStringLiteral(
    "Keys go to the remote desk. Press Ctrl+Alt+Shift to use Farolivent's own controls.");
const QString keyboardAgain = QStringLiteral("Click the picture to type on the remote desk again.");

bool allowsControl(const SessionTab& tab)
{
    // `refresh` runs from signals and resize events, where an exception must not escape. A failed
    // query counts as no control, which disables the keyboard buttons and shows the view-only
    // chip.
    try {
        return tab.canControl();
    } catch (...) {
        return false;
    }
}

// Keeps `widget` at least as wide as it is with the widest of `texts`, so that it does not
// jump when its text changes.
template <typename W> void boxToWidest(W* widget, const QStringList& texts)
{
    // Each text is put into the widget in turn, so its real font, style and padding are measured;
    // the shown text is restored afterwards. Hints of 90 and 110 px give a minimum of 110, and an
    // empty list gives 0.
    const QString shown = widget->text();
    int width = 0;
    for (const QString& text : texts) {
        widget->setText(text);
        width = std::max(width, widget->sizeHint().width());
    }
    widget->setText(shown);
    widget->setMinimumWidth(width);
}

} // namespace

SessionToolbar::SessionToolbar(SessionTab& tab, SessionToolbarActions actions, QWidget* parent)
    : QFrame(parent), m_tab(tab), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("session-toolbar"));
    setFocusPolicy(Qt::TabFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(4);

    auto* row = new FlowLayout(nullptr, 6);
    column->addLayout(row);

    m_chip = plainLabel(this);
    m_chip->setObjectName(QStringLiteral("role-chip"));
    m_chip->setAlignment(Qt::AlignCenter);
    // A status, not a control: no outline, a faint tint of its colour, and never the focus.
    m_chip->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_chip);

    auto chatLabel = [this] {
        return m_actions.chatFilesLabel ? m_actions.chatFilesLabel() : QStringLiteral("Chat & files");
    };
    // This label is provisional: the `refresh` at the end of the constructor replaces it with the
    // current one.
    m_chatFiles = addButton(QStringLiteral("chat-files"), chatLabel(), m_actions.chatFiles);
    m_keyboard = addButton(QStringLiteral("toolbar-keyboard"), trText(QStringLiteral("Keyboard")), m_actions.keyboard);
    m_releaseKeys = addButton(QStringLiteral("toolbar-release-keys"), trText(QStringLiteral("Release keys")),
                              m_actions.releaseKeys);
    m_minimize = addButton(QStringLiteral("toolbar-minimize-host"), QStringLiteral("Minimize Farolivent on the remote"),
                           m_actions.minimizeHost);
    // This action is given here and not by the caller, so the button always exists and can be
    // measured on the next line without a check.
    m_actualSizeButton = addButton(QStringLiteral("actual-size"), trText(QStringLiteral("Actual size")),
                                   [this] { Q_EMIT actualSizeToggled(); });
    boxToWidest(m_actualSizeButton, {trText(QStringLiteral("Actual size")), trText(QStringLiteral("Fit to window"))});
    m_fullscreen = addButton(QStringLiteral("fullscreen"), trText(QStringLiteral("Fullscreen")), m_actions.fullscreen);
    m_screenshot = addButton(QStringLiteral("toolbar-screenshot"), trText(QStringLiteral("Screenshot")),
                             m_actions.screenshot);
    m_clipboard = new ClipboardMenu(m_tab, this);
    // Copied from `m_actions` while the menu is built; changing `m_actions.onFailure` later would
    // not reach it.
    m_clipboard->onFailure = m_actions.onFailure;
    m_sound = new SoundButton(m_tab, this);
    // The order of this list is the order on screen. `focusTarget` walks the same order after the
    // chat button, so a new button belongs in both lists.
    for (QPushButton* button :
         {m_chatFiles, m_keyboard, m_releaseKeys, m_minimize, static_cast<QPushButton*>(m_clipboard),
          static_cast<QPushButton*>(m_sound), m_actualSizeButton, m_fullscreen, m_screenshot})
        if (button)
            row->addWidget(button);
    // Taken while the button still has its full text; `refresh` may empty the text on a narrow
    // window, and the tooltip then carries the words.
    if (m_minimize)
        setPlainToolTip(m_minimize, m_minimize->text());

    m_statusRow = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(8);
    m_status = plainLabel(m_statusRow);
    QFont small = m_status->font();
    small.setPixelSize(13);
    m_status->setFont(small);
    // Together with the ignored size policy, this keeps a long status from widening the toolbar:
    // the label takes the width that is left and `elideStatus` cuts the text to it.
    m_status->setMinimumWidth(1);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status->installEventFilter(this);
    statusLayout->addWidget(m_status, 1);
    m_noticeLink = new QPushButton(m_statusRow);
    m_noticeLink->setObjectName(QStringLiteral("session-notice-action"));
    m_noticeLink->setFlat(true);
    m_noticeLink->setCursor(Qt::PointingHandCursor);
    m_noticeLink->setStyleSheet(
        QStringLiteral("QPushButton { text-decoration: underline; border: none; padding: 0; }"));
    m_noticeLink->setFont(small);
    connect(m_noticeLink, &QPushButton::clicked, this, [this] {
        // Copied first, because `clearBarNotice` empties the member. The action runs last, so a
        // notice it shows itself is not cleared straight away.
        auto action = m_onNoticeAction;
        clearBarNotice();
        if (action)
            action();
    });
    statusLayout->addWidget(m_noticeLink);
    m_quality = new QualityMenu(m_tab, m_statusRow);
    m_quality->onFailure = m_actions.onFailure;
    statusLayout->addSpacing(10);
    statusLayout->addWidget(m_quality);
    column->addWidget(m_statusRow);

    onTabChanged(m_tab, this, [this] { refresh(); });
    // The Screenshot button depends on the picture's width, which can change without a change of
    // the tab.
    connect(&m_tab.renderer(), &VideoRenderer::sizeChanged, this, &SessionToolbar::refresh);
    // Must stay last: `refresh` uses the status row, the notice link and the menus without
    // checking for null.
    refresh();
}

SessionToolbar::~SessionToolbar() = default;

// Returns null when there is no action, so callers must check the result before use. The button
// keeps its own copy of the action, independent of `m_actions`.
QPushButton* SessionToolbar::addButton(const QString& key, const QString& text, const std::function<void()>& action)
{
    if (!action)
        return nullptr;
    auto* button = new QPushButton(text, this);
    button->setObjectName(key);
    button->setFocusPolicy(Qt::StrongFocus);
    connect(button, &QPushButton::clicked, this, [action] { action(); });
    return button;
}

void SessionToolbar::setActualSize(bool on)
{
    m_actualSize = on;
    refresh();
}

void SessionToolbar::setRemoteHasKeyboard(bool on)
{
    if (on == m_remoteHasKeyboard)
        return;
    m_remoteHasKeyboard = on;
    refresh();
}

void SessionToolbar::showBarNotice(const QString& text, const QString& actionLabel, std::function<void()> action)
{
    // The previous notice's timer has to go first, or it would fire during the new notice and
    // clear it early.
    cancelTimer(m_noticeTimer);
    m_noticeText = text;
    m_noticeActionLabel = actionLabel;
    m_onNoticeAction = std::move(action);
    m_noticeTimer = m_tab.desk.deskClock().singleShot(
        barNoticeMs, [this] { clearBarNotice(); }, this);
    refresh();
    Q_EMIT barNoticeChanged();
}

void SessionToolbar::clearBarNotice()
{
    // Also runs inside the timer's own timeout.
    cancelTimer(m_noticeTimer);
    // With no notice up there is nothing to redraw or announce, so `barNoticeChanged` is not
    // emitted.
    if (m_noticeText.isEmpty())
        return;
    m_noticeText.clear();
    m_noticeActionLabel.clear();
    m_onNoticeAction = nullptr;
    refresh();
    Q_EMIT barNoticeChanged();
}

// Picks where the keyboard lands when it leaves the remote. The chat button comes first without a
// visibility check, since `refresh` never hides or disables it; the others do get hidden or
// disabled, so they are checked. The toolbar itself is the last resort.
QWidget* SessionToolbar::focusTarget()
{
    if (m_chatFiles)
        return m_chatFiles;
    for (QPushButton* button : {m_keyboard, m_releaseKeys, m_minimize, static_cast<QPushButton*>(m_clipboard),
                                static_cast<QPushButton*>(m_sound), m_actualSizeButton, m_fullscreen, m_screenshot})
        if (button && button->isVisible() && button->isEnabled())
            return button;
    return this;
}

void SessionToolbar::refresh()
{
    const bool host = m_tab.host();
    const bool controller = !host;
    const bool control = allowsControl(m_tab);
    // `active()` is asked first because the session is dereferenced right after it.
    const bool live = m_tab.active() && !m_tab.session()->awaitingAuth();

    m_chip->setText(host          ? trText(QStringLiteral("Screen preview"))
                        : control ? trText(QStringLiteral("Control enabled"))
                                  : trText(QStringLiteral("View only")));
    const Argb chipColor = host ? accent() : control ? green() : muted();
    m_chip->setStyleSheet(QStringLiteral("QLabel#role-chip { border: none; border-radius: 6px; padding: 2px 8px;"
                                         " font-size: 12px; font-weight: bold; color: %1; background-color: %2; }")
                              .arg(cssColor(chipColor), cssColor(withOpacity(chipColor, 0.16))));
    // Measured after the style sheet is set, so that the bold 12 px font and the padding count.
    // The host has a single label and needs no reserved width, so the minimum is dropped there.
    if (controller)
        boxToWidest(m_chip, {trText(QStringLiteral("Control enabled")), trText(QStringLiteral("View only"))});
    else
        m_chip->setMinimumWidth(0);

    // Accepts null, because a button without an action was never made.
    const auto show = [](QPushButton* button, bool visible, bool enabled) {
        if (!button)
            return;
        button->setVisible(visible);
        button->setEnabled(enabled);
    };
    show(m_keyboard, controller, control);
    show(m_releaseKeys, controller, control);
    show(m_minimize, controller, control);
    show(m_actualSizeButton, controller, live);
    show(m_fullscreen, controller, live);
    // Without a `screenshotsOn` callback screenshots count as switched on; with one, its answer is
    // read again at each refresh.
    const bool screenshots = !m_actions.screenshotsOn || m_actions.screenshotsOn();
    // A picture at least 1 px wide is needed: a live session whose renderer still has width 0
    // shows the button disabled.
    show(m_screenshot, controller && screenshots, live && m_tab.renderer().width() >= 1);
    m_clipboard->setVisible(controller);
    m_sound->setVisible(controller);
    if (controller) {
        // Refreshed for the controller alone; on the host both stay hidden, so their content does
        // not matter.
        m_clipboard->refresh();
        m_sound->refresh();
    }
    m_quality->setVisible(controller && qualityHonoured(m_tab));
    m_quality->refresh();
    if (m_chatFiles) {
        // The label passes through `literalButtonText` because a plain button treats "&" as a
        // shortcut mark, and this label can contain one.
        m_chatFiles->setText(
            literalButtonText(m_actions.chatFilesLabel ? m_actions.chatFilesLabel() : chatFilesLabel(m_tab)));
        const Session* current = m_tab.session();
        m_chatFiles->setAccessibleName(
            chatFilesAccessibleName(current ? current->chatPart().unreadChat() : 0, offerWaiting(m_tab)));
    }
    if (m_actualSizeButton)
        m_actualSizeButton->setText(m_actualSize ? trText(QStringLiteral("Fit to window"))
                                                 : trText(QStringLiteral("Actual size")));
    if (m_minimize) {
        // The window's width decides, not the toolbar's. `resizeEvent` calls `refresh`, so the
        // text comes and goes as the toolbar is resized with the window.
        const bool wide = window()->width() >= minimizeTextWidth;
        m_minimize->setText(wide ? QStringLiteral("Minimize Farolivent on the remote") : QString());
        m_minimize->setIcon(style()->standardIcon(QStyle::SP_TitleBarMinButton));
        m_minimize->setIconSize(QSize(18, 18));
        // The accessible name stays the full sentence, as on a narrow window the button has an
        // icon and no text.
        m_minimize->setAccessibleName(QStringLiteral("Minimize Farolivent on the remote"));
    }

    // The status line belongs to the controller.
    m_statusRow->setVisible(controller);
    // A notice without an action label is plain text, so the link is hidden then.
    m_noticeLink->setVisible(controller && !m_noticeText.isEmpty() && !m_noticeActionLabel.isEmpty());
    m_noticeLink->setText(m_noticeActionLabel);
    const QString clipboardStatus = m_tab.session() ? m_tab.session()->chatPart().clipboardStatus() : QString();
    // First match wins: a notice, then the keyboard hint, a clipboard status, the way back to the
    // remote, and nothing. With control, the remote holding the keyboard and a clipboard status
    // present, the hint's test fails and the clipboard status is shown.
    if (!m_noticeText.isEmpty())
        setStatus(QStringLiteral("session-notice"), m_noticeText);
    else if (clipboardStatus.isEmpty() && m_remoteHasKeyboard && control)
        setStatus(QStringLiteral("keyboard-hint"), keyboardHint);
    else if (!clipboardStatus.isEmpty())
        setStatus(QStringLiteral("toolbar-status"), clipboardStatus);
    else if (control && live)
        // The keyboard is back in this application: say how it goes to the remote again.
        setStatus(QStringLiteral("keyboard-again"), keyboardAgain);
    else
        setStatus(QStringLiteral("toolbar-status"), QString());
}

// The whole text is kept in `m_statusText` and in the tooltip, while the label may hold a
// shortened one. `key` becomes the label's object name and so tells which kind of text is showing.
void SessionToolbar::setStatus(const QString& key, const QString& text)
{
    m_status->setObjectName(key);
    m_statusText = noticeText(text);
    setPlainToolTip(m_status, m_statusText);
    elideStatus();
}

void SessionToolbar::elideStatus()
{
    // One line, cut with an ellipsis; a space keeps the line's height when there is nothing.
    const QString full = m_statusText.isEmpty() ? QStringLiteral(" ") : m_statusText;
    // Always cut from the full text, not from what the label shows, so a wider label regains the
    // words it lost. Before the first layout the width can be 0, and 1 is used instead.
    m_status->setText(m_status->fontMetrics().elidedText(full, Qt::ElideRight, std::max(1, m_status->width())));
}

bool SessionToolbar::eventFilter(QObject* watched, QEvent* event)
{
    // By the time a widget receives its resize event its width is already the new one, so the text
    // can be cut here. The event is still passed on, so the label handles it as usual.
    if (watched == m_status && event->type() == QEvent::Resize)
        elideStatus();
    return QFrame::eventFilter(watched, event);
}

void SessionToolbar::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (m_minimize || m_sound)
        refresh();
}

} // namespace fv
