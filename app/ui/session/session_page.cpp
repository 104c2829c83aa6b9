/*
 * Lays out one session's page and decides from the page width and the chat, sheet and fullscreen
 * flags where the chat panel stands: beside the picture, as a sheet over it, or hidden. The
 * methods that change one of these flags go through `placeChat`, which moves the panel and then
 * lets `syncChatVisible` tell the session whether the chat is in view. The picture and the toolbar
 * are joined by the connections made in the constructor. Tab changes and resizes run `refresh`,
 * which rereads the session and must cope with there being none.
 */
#include "ui/session/session_page.h"
#include "text/capability.h"

#include "service/api_error.h"
#include "desk/desk.h"
#include "ui/tabs/tab_list.h"
#include "text/i18n.h"
#include "platform/async.h"
#include "session/session_peer.h"
#include "session/session_summaries.h"
#include "session/files/session_files.h"
#include "ui/session/files_panel.h"
#include "ui/session/chat_panel.h"
#include "ui/session/fullscreen_view.h"
#include "session/session_chat.h"
#include "ui/session/remote_surface.h"
#include "ui/controls/plain_text.h"
#include "ui/controls/scrim.h"
#include "session/controller_auth.h"
#include "theme/palette.h"
#include "theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace fv {

SessionPage::SessionPage(SessionTab& tab, SessionInput input, SessionToolbarActions actions, QWidget* parent)
    : QWidget(parent), m_tab(tab)
{
    setObjectName(QStringLiteral("session-page"));
    // This has to come before `input` is moved into the surface below, or the fallback would copy
    // an empty function and the toolbar would leave out its Release keys button.
    if (!actions.releaseKeys)
        actions.releaseKeys = input.releaseKeys;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_enrollNotice = plainLabel(this);
    m_enrollNotice->setObjectName(QStringLiteral("enroll-notice"));
    m_enrollNotice->setWordWrap(true);
    m_enrollNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_enrollNotice->setContentsMargins(16, 8, 16, 8);
    m_enrollNotice->setAttribute(Qt::WA_StyledBackground, true);
    m_enrollNotice->hide();
    column->addWidget(m_enrollNotice);

    auto* strip = new QWidget(this);
    m_strip = strip;
    strip->setObjectName(QStringLiteral("session-strip"));
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 4, 8, 4);
    // The summary line and Stop are on the session banner above the page.
    stripLayout->addStretch(1);
    m_sendFiles = new QPushButton(trText(QStringLiteral("Send files…")), strip);
    m_sendFiles->setObjectName(QStringLiteral("send-files"));
    connect(m_sendFiles, &QPushButton::clicked, this, &SessionPage::sendFiles);
    stripLayout->addWidget(m_sendFiles);
    column->addWidget(strip);

    m_body = new QHBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    m_surface = new RemoteSurface(tab, std::move(input), this);
    m_body->addWidget(m_surface, 1);
    column->addLayout(m_body, 1);

    // Filled in before the toolbar is built, because the toolbar makes a button only for an action
    // it is given.
    if (!actions.chatFiles)
        actions.chatFiles = [this] { openChat(true); };
    m_toolbar = new SessionToolbar(tab, std::move(actions), this);
    // The toolbar can be moved under another parent and be deleted there. The guarded pointer then
    // turns null, which the destructor and `setFullscreen` check before they touch it.
    m_toolbarGuard = m_toolbar;
    column->addWidget(m_toolbar);
    connect(m_surface, &RemoteSurface::exitFullscreen, this, &SessionPage::exitFullscreenRequested);
    connect(m_toolbar, &SessionToolbar::barNoticeChanged, this, [this] {
        if (m_fullscreenView)
            m_fullscreenView->setNotice(m_fullscreen ? m_toolbar->barNotice() : QString());
    });
    // Escape and F11 leave fullscreen also while another control holds the keyboard.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_F11)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (m_fullscreen)
                Q_EMIT exitFullscreenRequested();
        });
    }

    connect(m_surface, &RemoteSurface::focusChanged, m_toolbar, &SessionToolbar::setRemoteHasKeyboard);
    connect(m_surface, &RemoteSurface::keyboardBack, this, &SessionPage::keyboardBack);
    // The button only asks for the switch. The page flips its own flag and hands the result to
    // both picture and toolbar, so the two cannot disagree.
    connect(m_toolbar, &SessionToolbar::actualSizeToggled, this, [this] {
        setActualSize(!m_actualSize);
        focusRemote();
    });
    onTabChanged(m_tab, this, [this] { refresh(); });
    refresh();
}

SessionPage::~SessionPage()
{
    // The toolbar may stand in the window's bottom area; it goes with its page.
    if (m_toolbarGuard && m_toolbarGuard->parent() != this)
        delete m_toolbarGuard.data();
    if (m_chatShown && m_tab.session())
        m_tab.session()->chatPart().setChatInView(false);
    // The chat keeps its draft as it goes, so it goes while the drafts it writes to still exist.
    delete m_chat;
    m_chat = nullptr;
}

void SessionPage::setActualSize(bool on)
{
    m_actualSize = on;
    m_surface->setActualSize(on);
    m_toolbar->setActualSize(on);
}

void SessionPage::focusRemote()
{
    // Focus changes that belong to the current event finish first, so the surface judges the final
    // state. With the surface as the timer's context, nothing runs once it is gone.
    QTimer::singleShot(0, m_surface, &RemoteSurface::focusIfFree);
}

void SessionPage::showFiles(bool on)
{
    if (on)
        openChat(false);
    else
        setChatOpen(false), closeChatSheet();
    if (on)
        filesPanel()->refresh();
}

FilesPanel* SessionPage::filesPanel()
{
    return chatPanel()->filesPanel();
}

void SessionPage::setChatDrafts(ChatDrafts& drafts)
{
    // The panel takes its store when it is made, so a later call does not change an existing
    // panel. The page keeps just the address: `drafts` must outlive the panel.
    m_drafts = &drafts;
}

ChatPanel* SessionPage::chatPanel()
{
    if (m_chat)
        return m_chat;
    if (!m_drafts) {
        m_ownDrafts = std::make_unique<ChatDrafts>();
        m_drafts = m_ownDrafts.get();
    }
    m_chat = new ChatPanel(m_tab, *m_drafts, this);
    // Hidden explicitly, because a child that was never hidden would appear together with the page
    // when the page is first shown.
    m_chat->hide();
    connect(m_chat, &ChatPanel::closeRequested, this, [this] {
        setChatOpen(false);
        closeChatSheet();
    });
    return m_chat;
}

void SessionPage::openChat(bool toggle)
{
    if (m_sheetOpen)
        return;
    // A 1200 px page opens or toggles the side panel and returns here; a 700 px page goes on to
    // raise the sheet.
    if (width() >= sideChatWidth) {
        setChatOpen(toggle ? !m_chatOpen : true);
        return;
    }
    m_sheetOpen = true;
    placeChat();
    // `placeChat` may have made no panel, as in fullscreen, where neither form is shown.
    if (m_chat)
        m_chat->composer()->setFocus(Qt::OtherFocusReason);
}

// Records the wish for a side panel, not its presence: on a page below `sideChatWidth` the flag
// may be true with nothing beside the picture, and the panel appears once the page is wide enough.
void SessionPage::setChatOpen(bool open)
{
    m_chatOpen = open;
    placeChat();
    if (!open)
        focusRemote();
}

void SessionPage::closeChatSheet()
{
    if (!m_sheetOpen)
        return;
    m_sheetOpen = false;
    placeChat();
    focusRemote();
}

bool SessionPage::chatVisible() const
{
    return !m_fullscreen && ((m_chatOpen && width() >= sideChatWidth) || m_sheetOpen);
}

// Brings the panel in line with the flags and the size; it can be called repeatedly. Side panel
// and sheet share one widget, so each branch must undo the size limits the other one set. When a
// page with a side panel narrows, the panel is hidden but `m_chatOpen` stays, so it returns on
// widening.
void SessionPage::placeChat()
{
    if (m_sheetOpen && width() >= sideChatWidth) {
        // The page grew wide enough: the sheet becomes the side panel, the focus stays in it.
        m_sheetOpen = false;
        m_chatOpen = true;
    }
    const bool side = !m_fullscreen && m_chatOpen && width() >= sideChatWidth;
    const bool sheet = !m_fullscreen && m_sheetOpen;
    // Nothing to show and no panel yet: leave without creating one, as `chatPanel` would.
    if (!side && !sheet && !m_chat) {
        syncChatVisible();
        return;
    }
    ChatPanel* chat = chatPanel();
    if (side) {
        if (m_body->indexOf(chat) < 0)
            m_body->addWidget(chat);
        chat->setFixedWidth(ChatPanel::panelWidth);
        chat->setMaximumHeight(QWIDGETSIZE_MAX);
        chat->show();
    } else if (sheet) {
        // Out of the layout, or the next layout pass would overwrite the geometry set by hand
        // below.
        m_body->removeWidget(chat);
        // Leaves 40 px of the page free above the sheet within the limits: a page 400 px high
        // gives 360, one of 700 gives 440, and one of 180 gives 160 rather than 140.
        const int height = std::clamp(this->height() - 40, 160, 440);
        chat->setMinimumWidth(0);
        chat->setMaximumWidth(QWIDGETSIZE_MAX);
        chat->setFixedHeight(height);
        chat->setGeometry(0, this->height() - height, width(), height);
        if (!m_scrim) {
            m_scrim = new Scrim(this);
            m_scrim->setObjectName(QStringLiteral("chat-sheet-scrim"));
            connect(m_scrim, &Scrim::clicked, this, &SessionPage::closeChatSheet);
        }
        m_scrim->cover();
        chat->show();
        // Raised after the scrim is placed, so that the sheet lies above the dimming and takes its
        // own clicks.
        chat->raise();
    } else {
        chat->hide();
    }
    if (m_scrim && !sheet)
        m_scrim->hide();
    // The sheet's fixed height set a minimum as well as a maximum; the maximum was lifted in the
    // side branch, and this lifts the minimum.
    if (side)
        chat->setMinimumHeight(0);
    syncChatVisible();
    // `m_sheetShown` is the state last announced, so repeated placing, for example during a
    // resize, does not emit the signal again.
    if (m_sheetOpen != m_sheetShown) {
        m_sheetShown = m_sheetOpen;
        Q_EMIT chatSheetChanged(m_sheetOpen);
    }
}

void SessionPage::syncChatVisible()
{
    const bool visible = chatVisible();
    if (visible == m_chatShown)
        return;
    m_chatShown = visible;
    if (Session* session = m_tab.session())
        session->chatPart().setChatInView(visible);
    Q_EMIT chatVisibleChanged(visible);
}

void SessionPage::setFullscreenActions(std::function<void()> chat, std::function<void()> keyboard,
                                       std::function<void()> exit, std::function<void()> end)
{
    delete m_fullscreenView;
    m_fullscreenView = new FullscreenView(
        m_tab, m_tab.desk.deskClock(),
        FullscreenActions{std::move(chat), std::move(keyboard), std::move(exit), std::move(end)}, this);
}

void SessionPage::setFullscreen(bool on)
{
    if (on == m_fullscreen)
        return;
    // Closed while the page still counts as windowed, so the sheet's end is placed and announced
    // before the flag changes. A side panel keeps `m_chatOpen` and comes back after fullscreen.
    if (on)
        closeChatSheet();
    m_fullscreen = on;
    m_strip->setVisible(!on);
    m_enrollNotice->setVisible(!on && !m_enrollNotice->text().isEmpty());
    // The inactivity banner keeps its own visibility; the fullscreen view covers the page.
    if (m_toolbarGuard && m_toolbarGuard->parent() == this)
        m_toolbarGuard->setVisible(!on);
    m_surface->setFullscreen(on);
    if (!m_fullscreenView)
        setFullscreenActions({}, {}, [this] { Q_EMIT exitFullscreenRequested(); }, {});
    m_fullscreenView->setShown(on);
    m_fullscreenView->setNotice(on ? m_toolbar->barNotice() : QString());
    placeChat();
    focusRemote();
}

void SessionPage::sendFiles()
{
    Session* session = m_tab.session();
    if (!session)
        return;
    showFiles();
    filesPanel()->sendFiles();
}

void SessionPage::keyboardBack()
{
    // The surface has already released what the chord held on the host. In fullscreen the
    // window's layout comes back first, and the notice and focus follow it.
    const auto giveBack = [this] {
        m_toolbar->focusTarget()->setFocus(Qt::OtherFocusReason);
        m_toolbar->showBarNotice(QStringLiteral("Keyboard returned to Farolivent."));
    };
    if (m_fullscreen) {
        // A listener may leave fullscreen during this signal. If none did, the page does it
        // itself, so the keyboard is not handed to a toolbar still hidden by fullscreen.
        Q_EMIT exitFullscreenRequested();
        if (m_fullscreen)
            setFullscreen(false);
        QTimer::singleShot(0, this, giveBack);
        return;
    }
    giveBack();
}

void SessionPage::refresh()
{
    const Session* session = m_tab.session();
    m_sendFiles->setEnabled(session && session->files().fileDirection(true));
    // The message is meant for the controlling side; a host, or a tab without a session, gets an
    // empty text, which hides the notice.
    const QString enroll = session && !session->host() ? session->auth().enrollMessage() : QString();
    m_enrollNotice->setText(enroll);
    // Set on each refresh, so that the colours are taken from the palette as it is now.
    m_enrollNotice->setStyleSheet(QStringLiteral("QLabel#enroll-notice { background: %1; color: %2; }")
                                      .arg(cssColor(sessionTint()), cssColor(textColor())));
    m_enrollNotice->setVisible(!enroll.isEmpty() && !m_fullscreen);
    if (m_fullscreenView)
        m_fullscreenView->setNotice(m_fullscreen ? m_toolbar->barNotice() : QString());
}

void SessionPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refresh();
    // Without a panel or an open flag there is nothing to place, and skipping it keeps a plain
    // resize cheap.
    if (m_chat || m_chatOpen || m_sheetOpen)
        placeChat();
}

} // namespace fv
