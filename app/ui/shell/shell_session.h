#pragma once
// The session screens inside the desk shell: the hub's consent prompt (consent dialog and
// screen picker on the shell's window and snack bars), and the session page that the frame
// shows in place of Home while the shown client has an accepted session. The page is made for
// one client and one session; leaving Home, another session or the end of the session drops
// it, so its surface releases what it held on the host and the next page starts fresh.
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace fv {

class ConsentFlow;
class Desk;
class DeskShell;
class SessionPage;
class UnattendedPrompts;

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

private:
    void drop();
    void showShellNotice();

    DeskShell& m_shell;
    std::shared_ptr<ConsentFlow> m_consent;
    QPointer<SessionPage> m_page;
    QPointer<UnattendedPrompts> m_prompts;
    QPointer<Desk> m_pageClient;
    std::optional<QString> m_pageSession;
    // The picture at its own pixel size; kept across sessions until the user flips it.
    bool m_actualSize = false;
    // The shell's bar notice last shown in the page's toolbar.
    QString m_forwardedNotice;
};

} // namespace fv
