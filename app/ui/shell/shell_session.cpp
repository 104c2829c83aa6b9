#include "ui/shell/shell_session.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "platform/desk_attention.h"
#include "ui/session/consent_flow.h"
#include "ui/session/session_page.h"
#include "ui/session/unattended_prompts.h"
#include "ui/shell/desk_shell.h"
#include "ui/shell/shell_rules.h"

namespace fv {

namespace {
// The shown client's accepted session is on screen: Home is selected and the session is
// neither missing nor still a request.
bool sessionOnHome(DeskShell& shell)
{
    Desk& shown = shell.client();
    return shell.page() == homePage && shown.active() && !shell.hub().accountState().showSignIn();
}
} // namespace

QWidget* DeskShell::syncSessionPage(QWidget* parent) { return m_session ? m_session->sync(parent) : nullptr; }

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
        if (on && !owner->windowFocused())
            startDetached(owner->deskAttention().attention(true));
        else if (!on && owner->pendingNotes().isEmpty())
            startDetached(owner->deskAttention().attention(false));
    };

    // Keys and buttons held on a desk this one controls are let go when the app leaves the
    // foreground.
    if (!shell.releaseInputHook)
        shell.releaseInputHook = [](Desk& client) { client.sendInput(InputEvent{{"kind", "release_all"}}); };

    connect(&shell, &DeskShell::barNoticeChanged, this, &ShellSession::showShellNotice);
}

ShellSession::~ShellSession()
{
    delete m_prompts.data();
    if (m_shell.hub().consentPrompt() == m_consent.get())
        m_shell.hub().setConsentPrompt({});
    drop();
}

SessionPage* ShellSession::sync(QWidget* parent)
{
    if (!sessionOnHome(m_shell)) {
        drop();
        return nullptr;
    }
    Desk& shown = m_shell.client();
    if (m_page && m_pageClient == &shown && m_pageSession == shown.currentSessionId())
        return m_page;
    drop();

    QPointer<Desk> client(&shown);
    SessionInput input{
        [client](const InputEvent& event) {
            if (client)
                client->sendInput(event);
        },
        [client] {
            if (client)
                client->releaseKeys();
        },
    };
    SessionToolbarActions actions;
    m_page = new SessionPage(shown, std::move(input), std::move(actions), parent);
    m_pageClient = client;
    m_pageSession = shown.currentSessionId();
    m_page->setActualSize(m_actualSize);
    m_forwardedNotice.clear();
    showShellNotice();
    m_page->focusRemote();
    return m_page;
}

SessionPage* ShellSession::page() const { return m_page; }

UnattendedPrompts& ShellSession::prompts() { return *m_prompts; }

void ShellSession::drop()
{
    if (!m_page)
        return;
    m_actualSize = m_page->actualSize();
    // Deleting the page deletes its surface, which releases every key and button it held.
    delete m_page.data();
    m_pageClient = nullptr;
    m_pageSession.reset();
    m_forwardedNotice.clear();
}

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
    m_forwardedNotice = notice.text;
    toolbar->showBarNotice(notice.text, notice.action.value_or(QString()), notice.onAction);
}

} // namespace fv
