#pragma once
// The tab strip above the page: the hub's chip ("This desk" unless the hub controls a session),
// one chip per tab with its state dot or ask, its unread count, a "•" for a waiting file offer
// and its close icon, then "New session" while another session may open.
#include "ui/tabs/tab_list.h"

#include <QFrame>

class QHBoxLayout;
class QPushButton;

namespace fv {

class DeskShell;
class SessionTab;

// One chip: pressing it shows its tab; the open tabs carry a close icon ("Close tab" without
// a session, "End this session" with one).
class SessionTabChip : public QFrame {
    Q_OBJECT
public:
    // `tab` none stands for the hub's own tab.
    SessionTabChip(DeskShell& shell, SessionTab* tab, int index, QWidget* parent = nullptr);
    // The open tab the chip stands for; none for the hub's chip, or once the tab is closed.
    SessionTab* tab() const { return m_tab.get(); }
    bool selected() const;

Q_SIGNALS:
    void pressed();
    void closeRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    DeskShell& m_shell;
    bool m_hubChip;
    TabRef m_tab;
};

class SessionTabs : public QFrame {
    Q_OBJECT
public:
    SessionTabs(DeskShell& shell, QWidget* parent = nullptr);
    // Forms the chips again from the hub's tabs.
    void refresh();

private:
    DeskShell& m_shell;
    QWidget* m_row;
    QHBoxLayout* m_chips;
    QPushButton* m_newSession;
};

} // namespace fv
