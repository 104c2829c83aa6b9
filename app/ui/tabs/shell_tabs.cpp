/*
 * Carries out what the strip and the shell ask of the tabs. Work that outlasts its caller holds
 * the tab in a TabRef and the shell, hub or this object in a QPointer, and looks at them again
 * before use, as they may go in the meantime. The New session dialog starts a chain: its choice
 * opens a tab, shows it and then sends the request in it.
 */
#include "ui/tabs/shell_tabs.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "session/session.h"
#include "ui/shell/desk_shell.h"
#include "ui/tabs/tab_rules.h"
#include "ui/tabs/tab_list.h"
#include "ui/tabs/tab_views.h"

namespace fv {

ShellTabs::ShellTabs(DeskShell& shell) : m_shell(shell) {}

ShellTabs::~ShellTabs()
{
    if (m_dialog)
        delete m_dialog.data();
}

bool ShellTabs::newSessionOpen() const
{
    return !m_dialog.isNull();
}

NewSessionDialog* ShellTabs::newSessionDialogShown() const
{
    return m_dialog.data();
}

QCoro::Task<void> ShellTabs::closeTab(TabRef tab)
{
    if (!tab)
        co_return;
    if (m_shell.shownTab() == tab.get())
        m_shell.showTab(nullptr);
    QPointer<DeskShell> shell(&m_shell);
    auto closing = m_shell.run([shell, tab]() -> QCoro::Task<void> {
        if (!shell || !tab)
            co_return;
        auto closed = closeOpenTab(shell->hub(), *tab);
        co_await std::move(closed);
    });
    co_await std::move(closing);
}

QCoro::Task<void> ShellTabs::requestInTab(TabRef tab, QString deskId, bool unattended)
{
    if (!tab)
        co_return;
    if (m_shell.shownTab() == tab.get())
        m_autoShownTab = false;
    if (tab->desk.waitFor(deskId, unattended))
        co_return;
    // newSessionDialog() starts this task detached, with no caller to catch for it, so a failure
    // of the request has to end here.
    try {
        auto asking = tab->request(deskId, unattended);
        co_await std::move(asking);
    } catch (...) {
        // The tab's own status line and notice carry the text.
    }
}

void ShellTabs::tabsChanged()
{
    Desk& hub = m_shell.hub();
    const QList<SessionTab*> tabs = openTabs(hub);
    for (SessionTab* tab : tabs)
        m_knownTabs.insert(tab);
    for (auto it = m_knownTabs.begin(); it != m_knownTabs.end();) {
        if (!tabs.contains(*it))
            it = m_knownTabs.erase(it);
        else
            ++it;
    }
    // The shown tab left the list: the shell reads it as none already, and shows the hub.
    if (m_shell.shownTabGone())
        m_shell.forgetShownTab();
    // A request or a session hosted at the hub brings the hub forward, after the frame.
    const auto hubHosts = [&hub] { return hub.session() && hub.session()->host(); };
    if (m_shell.shownTab() && hubHosts() && !m_returnQueued) {
        // The flag keeps several changes before the frame to one queued return. Both conditions
        // are checked again there, as the shown tab or the hub's session may have changed by then.
        m_returnQueued = true;
        QPointer<ShellTabs> self(this);
        m_shell.afterFrame([self, hubHosts] {
            if (!self)
                return;
            self->m_returnQueued = false;
            if (self->m_shell.shownTab() && hubHosts())
                self->m_shell.showTab(nullptr, true);
        });
    }
}

void ShellTabs::newSessionDialog()
{
    Desk& hub = m_shell.hub();
    if (!hub.canOpenSession() || m_dialog)
        return;
    QPointer<Desk> hubGuard(&hub);
    auto* dialog = new NewSessionDialog(
        [hubGuard](const QString& deskId, bool unattended) -> std::optional<QString> {
            if (!hubGuard)
                return std::nullopt;
            return newSessionRefusal(*hubGuard, deskId, unattended);
        },
        &m_shell);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    QPointer<ShellTabs> self(this);
    connect(dialog, &NewSessionDialog::chosen, this, [self](const QString& deskId, bool unattended) {
        if (!self)
            return;
        // The tab is shown before the request starts, so that requestInTab() meets it as the shown
        // tab and clears the auto-shown mark.
        SessionTab& tab = openTab(self->m_shell.hub());
        self->m_shell.showTab(&tab);
        startDetached(self->requestInTab(TabRef(tab), deskId, unattended));
    });
    connect(dialog, &QDialog::finished, this, [self] {
        if (!self)
            return;
        // WA_DeleteOnClose deletes the dialog later than this signal, so the pointer is cleared by
        // hand; otherwise the rebuild could still find newSessionOpen() true and leave New session
        // disabled.
        self->m_dialog = nullptr;
        self->m_shell.markForRebuild();
    });
    m_shell.markForRebuild();
    dialog->open();
}

} // namespace fv
