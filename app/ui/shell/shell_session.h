#pragma once
// The session screens inside the desk shell: the hub's consent prompt (consent dialog and
// screen picker on the shell's window and snack bars), and the session page that the frame
// shows in place of Home while the shown tab has an accepted session. The page is made for
// one tab and one session; leaving Home, another session or the end of the session drops
// it, so its surface releases what it held on the host and the next page starts fresh.
//
// It also lends the desks the window's file dialogs and tells the user about files: an offer
// that waits raises a snack ("Review" opens the files panel) and opens the files panel, and a
// file saved into Downloads raises a snack whose "Open folder" opens its folder.
#include "ui/session/chat_panel.h"
#include "ui/tabs/tab_list.h"

#include <QObject>
#include <QPointer>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace fv {

class ConsentFlow;
class DeskShell;
class FileDialogs;
class SessionPage;
class UnattendedPrompts;
class SessionTab;

class ShellSession : public QObject {
    Q_OBJECT
public:
    explicit ShellSession(DeskShell& shell);
    ~ShellSession() override;

    // The session page for the shell's state now, made under `parent` when it is needed; none
    // when no session is on Home. Called on every rebuild of the frame.
    SessionPage* sync(QWidget* parent);
    SessionPage* page() const;
    ConsentFlow& consentFlow() { return *m_consent; }
    // The unattended host's password and code prompts.
    UnattendedPrompts& prompts();
    FileDialogs& fileDialogs();
    // Shows the files panel of the session on screen (Home first when another page is shown).
    void openFiles();
    // Shows the chat of the session on screen in the placement that fits (Home first when
    // another page is shown); leaves fullscreen first.
    void openChat();

    // ---- Fullscreen: only the remote picture, for a controller's session on Home
    bool fullscreen() const { return m_fullscreen; }
    void setFullscreen(bool on);
    // Leaves fullscreen, then runs `action` after the next frame (it sees the windowed layout).
    void leaveFullscreenThen(std::function<void()> action);
    // The Remote keyboard dialog over the window (at most one).
    void keyboardDialog();
    // Saves the remote picture of the session on screen into the capture folder.
    void takeScreenshot();
    ChatDrafts& chatDrafts() { return m_drafts; }

private:
    void drop();
    void showShellNotice();
    void lendFileDialogs(Desk& desk);
    void announceFiles();
    void announceChat();
    void notice(const QString& text);

    DeskShell& m_shell;
    std::shared_ptr<ConsentFlow> m_consent;
    QPointer<SessionPage> m_page;
    QPointer<UnattendedPrompts> m_prompts;
    TabRef m_pageTab;
    std::optional<QString> m_pageSession;
    // The picture at its own pixel size; kept across sessions until the user flips it.
    bool m_actualSize = false;
    // The shell's bar notice last shown in the page's toolbar.
    QString m_forwardedNotice;
    QPointer<FileDialogs> m_fileDialogs;
    // The files panel is open for this session (it closes when another session is shown).
    std::optional<QString> m_filesOpenFor;
    // The transfer id of the offer already announced, and per desk the saved files already told.
    QString m_announcedOffer;
    // The transfer id of the offer whose desktop note is up ("" when none).
    QString m_offerNotified;
    QHash<const Desk*, int> m_savedTold;
    // Unsent chat texts by session, for every page.
    ChatDrafts m_drafts;
    bool m_fullscreen = false;
    QPointer<QWidget> m_keyboardDialog;
    // Unread messages of the shown tab already announced.
    int m_announcedUnread = 0;
};

} // namespace fv
