#pragma once
// The tab strip above the page: the hub's chip ("This desk" unless the hub controls a session),
// one chip per tab with its state dot or ask, its unread count, a "•" for a waiting file offer
// and its close icon, then "New session" while another session may open.
#include <QFrame>
#include <QPointer>

class QHBoxLayout;
class QPushButton;

namespace fv {

class Desk;
class DeskShell;

// One chip: pressing it shows its client; tabs carry a close icon ("Close tab" without a
// session, "End this session" with one).
class SessionTabChip : public QFrame {
    Q_OBJECT
public:
    // `client` none stands for the hub.
    SessionTabChip(DeskShell& shell, Desk* client, int index, QWidget* parent = nullptr);
    Desk* client() const { return m_client; }
    bool selected() const;

Q_SIGNALS:
    void pressed();
    void closeRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    DeskShell& m_shell;
    QPointer<Desk> m_client;
};

class SessionTabs : public QFrame {
    Q_OBJECT
public:
    SessionTabs(DeskShell& shell, QWidget* parent = nullptr);
    // Forms the chips again from the hub and its tabs.
    void refresh();

private:
    DeskShell& m_shell;
    QWidget* m_row;
    QHBoxLayout* m_chips;
    QPushButton* m_newSession;
};

} // namespace fv
