#pragma once
// The banner across the top of the shell body while the shown desk has a running session, for
// both sides. It says who sees what and offers Stop; on the host it is also where the user
// watches and changes what the controller may do: one chip per right that can still change
// (a sheet of switches on narrow windows), "Send clipboard" and the host's notice line. Giving
// more rights while someone else drives this desk asks first (`confirmWidening`).
//
// The banner keeps no state of its own: it forms itself again from the desk at every change.
// Every action goes through the runner it is given, which turns a failure into a notice.
#include "ui/tabs/tab_list.h"

#include <QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace fv {

class SessionTab;

class FlowLayout;
class InactivityBanner;

// Runs a user action; a failure becomes one notice.
using ActionRunner = std::function<void(std::function<QCoro::Task<void>()>)>;

class PermissionsSheet;

class SessionBanner : public QFrame {
    Q_OBJECT
public:
    // Below this window width the chips give way to "Permissions" and Stop reads "Stop".
    static constexpr int narrowWidth = 520;
    static constexpr int noticeLineHeight = 17;

    // `tab` must outlive the banner.
    SessionBanner(SessionTab& tab, ActionRunner run, QWidget* parent = nullptr);
    ~SessionBanner() override;

    SessionTab& tab() const { return m_tab; }
    // The window is narrower than `narrowWidth`.
    bool narrow() const;
    // Turns `capability` on or off for the session shown now; turning on asks first while
    // someone else drives this desk.
    void toggle(const QString& capability, bool on);
    // Opens the sheet of switches (narrow windows).
    void openPermissions();
    // Asks before trusting the controller's device, then starts the key exchange.
    void trust();
    PermissionsSheet* permissionsSheet() const { return m_sheet; }
    // The notice line as shown and its height in lines.
    QString noticeText() const;
    int noticeLines() const { return m_noticeLines; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void refresh();
    QCoro::Task<void> toggleTask(QString capability, bool on);
    QCoro::Task<void> trustTask();

    SessionTab& m_tab;
    ActionRunner m_run;
    QLabel* m_icon = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_summaryTwin = nullptr;
    QPushButton* m_stop = nullptr;
    QWidget* m_chips = nullptr;
    FlowLayout* m_chipsLayout = nullptr;
    QString m_chipsShape;
    QLabel* m_hint = nullptr;
    QWidget* m_actions = nullptr;
    QPushButton* m_permissions = nullptr;
    QPushButton* m_sendClipboard = nullptr;
    QPushButton* m_trust = nullptr;
    QLabel* m_notice = nullptr;
    QString m_noticeFull;
    int m_noticeLines = 1;
    InactivityBanner* m_inactivity = nullptr;
    QPointer<PermissionsSheet> m_sheet;
    bool m_refreshing = false;
};

// The switches of a narrow window, over the lower part of the window. It follows every change
// of the desk and closes itself once the desk no longer hosts a running session with rights to
// switch.
class PermissionsSheet : public QDialog {
    Q_OBJECT
public:
    PermissionsSheet(SessionBanner& banner, int bannerHeight, QWidget* parent);

private:
    void refresh();
    void place();

    QPointer<SessionBanner> m_banner;
    int m_bannerHeight = 0;
    QWidget* m_content = nullptr;
    QString m_shape;
    bool m_closing = false;
};

// The banner for the tab the shell shows: made again when the shown tab changes, hidden
// while that tab has no running session. The frame calls `follow` on every rebuild.
class SessionBannerSlot : public QWidget {
    Q_OBJECT
public:
    SessionBannerSlot(ActionRunner run, QWidget* parent = nullptr);
    void follow(SessionTab* tab);
    SessionBanner* banner() const { return m_banner; }

private:
    ActionRunner m_run;
    QVBoxLayout* m_layout = nullptr;
    QPointer<SessionBanner> m_banner;
    TabRef m_tab;
};

} // namespace fv
