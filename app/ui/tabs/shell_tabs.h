#pragma once
// The shell's side of session tabs: which tab is shown, closing a tab, asking for a session
// in one, following the hub's tab list (a request or a hosted session at the hub brings the
// hub forward), and the New session dialog.
#include "ui/tabs/tab_list.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QCoroTask>

namespace fv {

class DeskShell;
class SessionTab;
class NewSessionDialog;

class ShellTabs : public QObject {
    Q_OBJECT
public:
    explicit ShellTabs(DeskShell& shell);
    ~ShellTabs() override;

    // The shown tab was switched to by `tabsChanged`, not by the user.
    bool autoShownTab() const { return m_autoShownTab; }
    void clearAutoShown() { m_autoShownTab = false; }
    void setAutoShown(bool on) { m_autoShownTab = on; }
    bool newSessionOpen() const;
    NewSessionDialog* newSessionDialogShown() const;

    // Closes a tab (showing the hub first when it is the shown one); a failure is a notice.
    QCoro::Task<void> closeTab(TabRef tab);
    // Asks for `deskId` in a tab unless a wait for it runs; the request's failures stay in the
    // tab's own status line and notice.
    QCoro::Task<void> requestInTab(TabRef tab, QString deskId, bool unattended);
    // Follows the hub's tab list; run on every change of the hub (which passes on its tabs').
    void tabsChanged();
    // Opens the New session dialog while the hub may open a session and none is open.
    void newSessionDialog();

private:
    DeskShell& m_shell;
    QSet<SessionTab*> m_knownTabs;
    bool m_autoShownTab = false;
    bool m_returnQueued = false;
    QPointer<NewSessionDialog> m_dialog;
};

} // namespace fv
