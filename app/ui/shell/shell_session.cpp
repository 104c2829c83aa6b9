/*
 * Keeps at most one session page, for the shown tab's active session while Home is selected, and
 * carries out what its controls ask for. The frame's refresh() calls sync(), which returns the
 * current page while tab and session stay the same and otherwise drops it and builds another.
 * DeskShell::rebuilt drives the chat and file announcements, which remember what they have told so
 * that repeated rebuilds stay quiet. Many callbacks run later, after a frame or a coroutine, so
 * they test that the shell, tab or page still exists before using it.
 */
#include "ui/shell/shell_session.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "platform/desk_attention.h"
#include "text/i18n.h"
#include "session/files/file_texts.h"
#include "session/files/session_files.h"
#include "session/session.h"
#include "ui/session/consent_flow.h"
#include "ui/session/file_dialogs.h"
#include "ui/session/files_panel.h"
#include "ui/session/session_page.h"
#include "ui/session/unattended_prompts.h"
#include "ui/session/fullscreen_view.h"
#include "ui/session/keyboard_dialog.h"
#include "ui/session/screenshot.h"
#include "ui/shell/shell_frame.h"
#include "desk/app_settings.h"
#include "platform/window_control.h"
#include "session/session_chat.h"
#include "session/session_minimize.h"
#include "text/text_rules.h"
#include "service/api_error.h"
#include "media/video_renderer.h"
#include "ui/shell/snack_bar.h"
#include "ui/shell/desk_shell.h"
#include "ui/shell/shell_rules.h"
#include "ui/tabs/tab_list.h"

namespace fv {

namespace {
// The shown tab's accepted session is on screen: Home is selected and the session is
// neither missing nor still a request.
bool sessionOnHome(DeskShell& shell)
{
    SessionTab& shown = shell.client();
    return shell.page() == homePage && shown.active() && !shell.hub().accountState().showSignIn();
}

// Opens a folder of saved files in the file manager; whether it opened is not awaited further.
QCoro::Task<void> openFolderOf(QPointer<DeskShell> shell, QString folder)
{
    if (!shell)
        co_return;
    auto opening = shell->deskAttention().openFolder(std::move(folder));
    co_await std::move(opening);
}
} // namespace

// Null tells the frame to show a tab's status page or an ordinary page instead.
QWidget* DeskShell::syncSessionPage(QWidget* parent)
{
    return m_session ? m_session->sync(parent) : nullptr;
}

ShellSession::ShellSession(DeskShell& shell) : m_shell(shell), m_prompts(new UnattendedPrompts(shell))
{
    // The hub is the only client that hosts: its attended requests are answered on this window.
    m_consent = std::make_shared<ConsentFlow>(shell.hub(), &shell, shell.snackHost());
    shell.hub().setConsentPrompt(m_consent);
    // The request asks for attention (the task bar's urgency) instead of taking the keyboard.
    QPointer<DeskShell> owner(&shell);
    m_consent->attention = [owner](bool on) {
        if (!owner)
            return;
        // A focused window needs no call for attention. When the request ends, the urgency stays
        // on while other notes are pending, since those still want to be seen.
        if (on && !owner->windowFocused())
            startDetached(owner->deskAttention().attention(true));
        else if (!on && owner->pendingNotes().isEmpty())
            startDetached(owner->deskAttention().attention(false));
    };

    // Keys and buttons held on a desk this one controls are let go when the app leaves the
    // foreground.
    if (!shell.releaseInputHook)
        shell.releaseInputHook = [](SessionTab& tab) { tab.sendInput(InputEvent{{"kind", "release_all"}}); };

    connect(&shell, &DeskShell::barNoticeChanged, this, &ShellSession::showShellNotice);

    // Files are picked, saved and replaced through dialogs on this window.
    m_fileDialogs = new FileDialogs(&shell);
    // The hub gets the dialogs at once; the desk of another tab gets them in sync() when it is
    // first shown.
    lendFileDialogs(shell.hub());
    connect(&shell, &DeskShell::rebuilt, this, &ShellSession::announceFiles);
    connect(&shell, &DeskShell::rebuilt, this, &ShellSession::announceChat);
    // The Screenshot button follows the user's setting.
    connect(&shell.settings(), &AppSettings::changed, this, [this] {
        if (m_page)
            m_page->toolbar()->refresh();
    });
}

// The prompt and the dialogs are taken back from the hub only if they are still the ones set here,
// so a replacement set by someone else stays in place.
ShellSession::~ShellSession()
{
    delete m_prompts.data();
    if (m_shell.hub().consentPrompt() == m_consent.get())
        m_shell.hub().setConsentPrompt({});
    if (m_shell.hub().deskFiles().picker() == m_fileDialogs.data())
        m_shell.hub().deskFiles().setDialogs(nullptr, nullptr, nullptr);
    drop();
}

// Runs on each frame refresh past sign-in, so the unchanged case must be cheap and keep the page.
// Off Home, or without an active session, it drops the page and returns null.
SessionPage* ShellSession::sync(QWidget* parent)
{
    if (!sessionOnHome(m_shell)) {
        drop();
        return nullptr;
    }
    SessionTab& shown = m_shell.client();
    lendFileDialogs(shown.desk);
    // Both tab and session id must match: a new session in the same tab has another id and gets a
    // new page.
    if (m_page && m_pageTab == &shown && m_pageSession == shown.currentSessionId())
        return m_page;
    drop();

    TabRef tab(shown);
    // The tab may close before the page goes, so both input callbacks test it on each call.
    SessionInput input{
        [tab](const InputEvent& event) {
            if (tab)
                tab->sendInput(event);
        },
        [tab] {
            if (tab)
                tab->releaseKeys();
        },
    };
    QPointer<ShellSession> self(this);
    SessionToolbarActions actions;
    actions.keyboard = [self] {
        if (self)
            self->keyboardDialog();
    };
    actions.minimizeHost = [self, tab] {
        if (!self || !tab || !tab->session())
            return;
        // The failure is turned into a notice here, because an exception must not travel out
        // through Qt's event handling.
        try {
            tab->session()->minimize().minimizeHostApp();
        } catch (...) {
            self->notice(userMessage(std::current_exception()));
        }
    };
    actions.fullscreen = [self] {
        if (self)
            self->setFullscreen(true);
    };
    actions.screenshot = [self] {
        if (self)
            self->takeScreenshot();
    };
    // The setting is read on each call, so refreshing the toolbar after a settings change is
    // enough to follow it.
    actions.screenshotsOn = [self] { return self && self->m_shell.settings().screenshots; };
    actions.onFailure = [self](const QString& text) {
        if (self)
            self->notice(text);
    };
    m_page = new SessionPage(shown, std::move(input), std::move(actions), parent);
    m_page->setChatDrafts(m_drafts);
    // In order, these leave fullscreen and open the chat, open the keyboard dialog, leave
    // fullscreen, and end the session.
    m_page->setFullscreenActions(
        [self] {
            if (self)
                self->leaveFullscreenThen([self] {
                    if (self)
                        self->openChat();
                });
        },
        [self] {
            if (self)
                self->keyboardDialog();
        },
        [self] {
            if (self)
                self->setFullscreen(false);
        },
        [self, tab] {
            if (self && tab)
                startDetached(self->m_shell.run([tab]() -> QCoro::Task<void> {
                    // Tested again because the action may start after the click, when the tab
                    // could already be closed.
                    if (!tab)
                        co_return;
                    auto ending = tab->end(QStringLiteral("controller_stopped"));
                    co_await std::move(ending);
                }));
        });
    connect(m_page, &SessionPage::exitFullscreenRequested, this, [this] { setFullscreen(false); });
    // The frame gives the chat sheet its room in placeSession(), so it has to be refreshed
    // whenever the sheet opens or closes.
    connect(m_page, &SessionPage::chatSheetChanged, this, [this] {
        if (ShellFrame* frame = m_shell.frame())
            frame->refresh();
    });
    // These two are what the next sync() compares to decide whether the page can stay.
    m_pageTab = tab;
    m_pageSession = shown.currentSessionId();
    m_page->setActualSize(m_actualSize);
    QPointer<DeskShell> shell(&m_shell);
    m_page->filesPanel()->onFailure = [shell](const QString& text) {
        if (!shell)
            return;
        if (shell->noticesInBar())
            shell->showBarNotice(text);
        else
            shell->showNotice(SnackSpec{.text = text, .closeIcon = false});
    };
    m_page->filesPanel()->openFolder = [shell](const QString& folder) {
        if (shell)
            startDetached(openFolderOf(shell, folder));
    };
    // Completes an openFiles() that was called on another page: the id it left behind matches the
    // session of this new page. The first test keeps two empty ids from counting as a match.
    if (m_filesOpenFor && m_filesOpenFor == m_pageSession)
        m_page->showFiles();
    // The new toolbar has shown nothing yet, so the record is cleared and the shell's current
    // notice is handed over again.
    m_forwardedNotice.clear();
    showShellNotice();
    m_page->focusRemote();
    return m_page;
}

SessionPage* ShellSession::page() const
{
    return m_page;
}

UnattendedPrompts& ShellSession::prompts()
{
    return *m_prompts;
}
FileDialogs& ShellSession::fileDialogs()
{
    return *m_fileDialogs;
}

// Can be called at any time, also without a page; sync() does so on each refresh away from Home.
void ShellSession::drop()
{
    // Fullscreen ends with the page: another session, another page, a host or no session.
    if (m_fullscreen)
        setFullscreen(false);
    if (m_keyboardDialog)
        m_keyboardDialog->close();
    // Leaving fullscreen above refreshes the frame, which can lead back through sync() into this
    // method, so the page may already be gone.
    if (!m_page)
        return;
    // Saved before the page is deleted; sync() hands it to the next page, so the choice carries
    // over from one session to another.
    m_actualSize = m_page->actualSize();
    // Deleting the page deletes its surface, which releases every key and button it held.
    delete m_page.data();
    m_pageTab = {};
    m_pageSession.reset();
    m_forwardedNotice.clear();
}

// A desk that already has a picker keeps it, so repeated calls change nothing. One object fills
// all three dialog roles.
void ShellSession::lendFileDialogs(Desk& desk)
{
    if (m_fileDialogs && !desk.deskFiles().picker())
        desk.deskFiles().setDialogs(m_fileDialogs, m_fileDialogs, m_fileDialogs);
}

void ShellSession::openFiles()
{
    SessionTab& shown = m_shell.client();
    if (!shown.active())
        return;
    // Noted before the page changes, because the session page does not exist away from Home;
    // sync() reads the id when it builds the page.
    m_filesOpenFor = shown.currentSessionId();
    if (m_shell.page() != homePage) {
        // The page is made for Home by the next rebuild, which opens the panel.
        m_shell.selectPage(homePage);
        return;
    }
    if (m_page && m_pageSession == m_filesOpenFor)
        m_page->showFiles();
}

// The text goes either into the bar or into a snack, whichever the shell uses at the moment.
void ShellSession::notice(const QString& text)
{
    if (m_shell.noticesInBar())
        m_shell.showBarNotice(text);
    else
        m_shell.showNotice(SnackSpec{.text = text, .closeIcon = false});
}

void ShellSession::openChat()
{
    SessionTab& shown = m_shell.client();
    if (!shown.active())
        return;
    // The chat cannot open over the fullscreen view, so this leaves it first and calls itself
    // again after the frame. By then the flag is off, so the second call goes on below.
    if (m_fullscreen) {
        leaveFullscreenThen([self = QPointer<ShellSession>(this)] {
            if (self)
                self->openChat();
        });
        return;
    }
    m_filesOpenFor = shown.currentSessionId();
    if (m_shell.page() != homePage) {
        // The page is made for Home by the next rebuild, which opens the panel.
        m_shell.selectPage(homePage);
        return;
    }
    if (m_page && m_pageSession == m_filesOpenFor)
        m_page->openChat(false);
}

// Changes the page, the frame and the window together; asking for the state already held does
// nothing.
void ShellSession::setFullscreen(bool on)
{
    if (on == m_fullscreen)
        return;
    // Entering needs a session page and a client that is not hosting. Leaving has no condition, so
    // drop() can rely on it.
    if (on && (!m_page || m_shell.client().host()))
        return;
    // Set before the frame is refreshed, because placeSession() reads it to decide what to hide.
    m_fullscreen = on;
    if (m_page)
        m_page->setFullscreen(on);
    if (ShellFrame* frame = m_shell.frame())
        frame->refresh();
    // Best effort: the window manager may refuse, and the view fills the window anyway.
    startDetached(WindowControl::setFullscreen(on, m_shell.windowChannel()));
    // Tested again: the refresh above runs sync(), which can delete the page.
    if (m_page)
        m_page->focusRemote();
}

// The action waits for the next frame, so it meets the window with its normal layout back.
void ShellSession::leaveFullscreenThen(std::function<void()> action)
{
    setFullscreen(false);
    m_shell.afterFrame(std::move(action));
}

void ShellSession::keyboardDialog()
{
    // One dialog at a time, and none without a session page to return to.
    if (m_keyboardDialog || !m_page)
        return;
    SessionTab& shown = m_shell.client();
    if (!shown.canControl())
        return;
    auto* dialog = new KeyboardDialog(shown, m_shell.window());
    m_keyboardDialog = dialog;
    // Focus goes back to the page the dialog was opened over, if it still exists, and not to one
    // built since.
    QPointer<SessionPage> page = m_page;
    connect(dialog, &QDialog::finished, this, [page] {
        if (page)
            page->focusRemote();
    });
    // open() returns at once, which is why the focus is handed back in the finished handler and
    // not after this line.
    dialog->open();
}

// Frame, name and folder are read at once, so the picture is that of the moment of the click even
// if another tab is shown while it is being saved.
void ShellSession::takeScreenshot()
{
    SessionTab& shown = m_shell.client();
    const VideoFrame frame = shown.renderer().frame();
    const QString peer = shown.peerName();
    const std::optional<QString> folder = m_shell.settings().captureFolder;
    QPointer<ShellSession> self(this);
    // The coroutine receives everything as parameters, which are copied into its own state.
    // Captures would live in this local lambda, which is gone while the saving is still under way.
    auto saving = [](QPointer<ShellSession> self, VideoFrame frame, QString peer, QDateTime now,
                     std::optional<QString> folder) -> QCoro::Task<void> {
        // The qualifier picks the free function; without it the name would mean this class's own
        // method.
        auto taking = fv::takeScreenshot(std::move(frame), std::move(peer), std::move(now), std::move(folder));
        const QString text = co_await std::move(taking);
        if (self)
            self->notice(text);
    };
    startDetached(saving(self, frame, peer, m_shell.hub().deskClock().now(), folder));
}

void ShellSession::announceChat()
{
    // A new message while the chat is not on screen: "New message from …" with Open.
    SessionTab& shown = m_shell.client();
    const Session* session = shown.session();
    // No session counts as nothing unread, which also resets the count below.
    const int unread = session ? session->chatPart().unreadChat() : 0;
    if (unread == 0) {
        m_announcedUnread = 0;
        return;
    }
    // Speaks up only when the count has grown: after 2 were announced, a third message gives one
    // snack, and further rebuilds at 3 give none. Several messages between two rebuilds share one
    // snack with the latest text.
    if (m_announcedUnread >= unread || session->chatPart().messages().empty())
        return;
    m_announcedUnread = unread;
    QString text = session->chatPart().messages().back().text;
    // A text of 80 characters stays whole; one of 81 becomes 79 and an ellipsis, 80 again.
    if (text.size() > 80)
        text = text.left(79) + QStringLiteral("…");
    const QString line = QStringLiteral("New message from ") + shown.peerName() + QStringLiteral(": ") + text;
    const std::optional<QString> sessionId = shown.currentSessionId();
    QPointer<ShellSession> self(this);
    // The snack waits for the frame, and by then another session may be shown; in that case it is
    // left out.
    m_shell.afterFrame([self, line, sessionId] {
        if (!self || self->m_shell.client().currentSessionId() != sessionId)
            return;
        self->m_shell.snack(
            line, QStringLiteral("Open"),
            [self] {
                if (self)
                    self->openChat();
            },
            sessionId);
    });
    if (!m_shell.windowFocused() && sessionId) {
        // Here too the coroutine takes parameters and captures nothing, as the lambda is a
        // temporary that ends with this statement.
        startDetached([](QPointer<DeskShell> shell, AttentionNote note) -> QCoro::Task<void> {
            if (!shell)
                co_return;
            auto posting = shell->deskAttention().notify(std::move(note));
            co_await std::move(posting);
        }(&m_shell, chatNote(*sessionId, shown.peerName(), session->chatPart().messages().back().text)));
    }
}

// Runs on each rebuild and works from what it remembers: the session whose panel is open, the last
// offer announced, the offer with a desktop note, and the number of saved files told for each
// desk.
void ShellSession::announceFiles()
{
    SessionTab& shown = m_shell.client();
    const Session* session = shown.session();
    // The files panel closes with its session.
    if (m_filesOpenFor && m_filesOpenFor != shown.currentSessionId())
        m_filesOpenFor.reset();
    // A panel that has been closed is forgotten; otherwise a page built later for the same session
    // would open it again.
    if (m_page && !m_page->filesShown() && m_filesOpenFor)
        m_filesOpenFor.reset();

    // The desktop's note of an offer goes once that offer no longer waits.
    if (!m_offerNotified.isEmpty()) {
        const files::IncomingFile* waiting = session ? session->files().incomingFile() : nullptr;
        // The note goes when the offer is gone, accepted or being saved, or when another offer has
        // taken its place.
        if (!waiting || waiting->accepted() || session->files().savingKept()
            || waiting->offer().transferId != m_offerNotified) {
            m_shell.withdrawNote(QStringLiteral("offer:") + m_offerNotified);
            m_offerNotified.clear();
        }
    }

    // An offer that waits is announced once: a snack whose "Review" opens the files panel, and
    // the panel itself opens when it is not showing already; while the window is not focused,
    // a desktop note says so too.
    if (session) {
        const files::SessionFiles& files = session->files();
        const files::IncomingFile* incoming = files.incomingFile();
        if (incoming && !incoming->accepted() && !files.savingKept()
            && incoming->offer().transferId != m_announcedOffer) {
            // Recorded before anything is shown, so a rebuild in the meantime does not announce
            // the same offer twice.
            m_announcedOffer = incoming->offer().transferId;
            if (!m_shell.windowFocused()) {
                m_offerNotified = m_announcedOffer;
                m_shell.postNote(offerNote(m_offerNotified, shown.peerName(), incoming->offer().name,
                                           files::humanSize(incoming->offer().size)));
            }
            // The panel counts as showing only if the page belongs to the shown tab and Home is
            // selected.
            const bool panelShown = m_page && m_pageTab == &shown && m_page->filesShown() && m_shell.page() == homePage;
            if (!panelShown) {
                // Copied, because the incoming file may be gone when the delayed callback runs.
                const files::FileOffer offer = incoming->offer();
                const QString text = shown.peerName() + QStringLiteral(" wants to send you ") + offer.name
                    + QStringLiteral(" (") + files::humanSize(offer.size) + u')';
                const std::optional<QString> sessionId = shown.currentSessionId();
                QPointer<ShellSession> self(this);
                TabRef tab(shown);
                m_shell.afterFrame([self, text, sessionId, tab, id = offer.transferId] {
                    if (!self || !tab)
                        return;
                    self->m_shell.snack(
                        text, trText(QStringLiteral("Review")),
                        [self] {
                            if (self)
                                self->openFiles();
                        },
                        sessionId);
                    // The offer is looked up afresh after the frame: the panel opens by itself
                    // only if the same tab is shown and the same transfer still waits. Otherwise
                    // the snack alone appears.
                    const Session* now = tab->session();
                    const files::IncomingFile* waiting = now ? now->files().incomingFile() : nullptr;
                    if (&self->m_shell.client() == tab.get() && waiting && !waiting->accepted()
                        && waiting->offer().transferId == id)
                        self->openFiles();
                });
            }
        }
    }

    // A file saved into Downloads is announced once, with the folder to open.
    Desk& desk = shown.desk;
    const int saved = desk.deskFiles().savedCount();
    if (!m_savedTold.contains(&desk)) {
        // Starting from 0 rather than the current count means files saved before the desk was
        // first seen here are still announced.
        m_savedTold.insert(&desk, 0);
        // The address serves just as a key. It is removed with the desk, so a later desk at the
        // same address does not inherit the old count.
        connect(&desk, &QObject::destroyed, this, [this, key = &desk] { m_savedTold.remove(key); });
    }
    if (m_savedTold.value(&desk) == saved)
        return;
    // Stored before the checks below, so a saved file without a known folder is passed over once
    // and not tried again. If the count rises by two, the latest file alone is announced.
    m_savedTold.insert(&desk, saved);
    if (!session || !session->files().lastSavedEntry() || !session->files().lastSavedEntry()->folderPath)
        return;
    const files::FileLogEntry entry = *session->files().lastSavedEntry();
    const QString text = QStringLiteral("Saved ") + entry.name + QStringLiteral(" to ")
        + entry.folderLabel.value_or(QStringLiteral("Downloads"));
    const std::optional<QString> sessionId = shown.currentSessionId();
    QPointer<DeskShell> shell(&m_shell);
    m_shell.afterFrame([shell, text, sessionId, folder = *entry.folderPath] {
        if (!shell)
            return;
        shell->snack(
            text, trText(QStringLiteral("Open folder")),
            [shell, folder] {
                if (shell)
                    startDetached(openFolderOf(shell, folder));
            },
            sessionId);
    });
}

// Copies the shell's bar notice to the session toolbar, both when it changes and when sync() has
// built a new page. Without a page there is no toolbar to show it.
void ShellSession::showShellNotice()
{
    if (!m_page)
        return;
    SessionToolbar* toolbar = m_page->toolbar();
    const DeskShell::BarNotice& notice = m_shell.barNotice();
    if (notice.text.isEmpty()) {
        // Only the shell's own notice goes; one the page raised itself stays its 6 s.
        if (!m_forwardedNotice.isEmpty() && toolbar->barNotice() == m_forwardedNotice)
            toolbar->clearBarNotice();
        m_forwardedNotice.clear();
        return;
    }
    // Remembered so that the branch above can later tell this notice from one raised by the page.
    m_forwardedNotice = notice.text;
    toolbar->showBarNotice(notice.text, notice.action.value_or(QString()), notice.onAction);
}

} // namespace fv
