#pragma once
// The desk shell: the main window's content and the state behind every screen. It owns the
// hub client of this desk and starts it, follows the application's lifecycle, listens to the
// hub and to the settings, and tells the user about things that happen outside the control
// in use: the bar notice and snack bars; a click on a system notification brings the window
// forward.
//
// Screens never open a dialog or show a snack bar inside a change notification: the
// listeners mark the shell for rebuild and defer such work with `afterFrame`.
#include "desk/desk.h"
#include "ui/tabs/tab_list.h"

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace fv {

class AppSettings;
class BrowserOpener;
class ConnectCard;
class PresenceDesk;
class PresenceSync;
class ChatKeeper;
class HomeShell;
class DeskAttention;
struct AttentionNote;
class MethodChannel;
class ShellFrame;
class SnackBar;
class SnackHost;
class SnackBarHost;
struct SnackSpec;
class ShellSession;
class AppPointerRouter;
class HostWindowTracker;
class SoundRequestPrompt;
class TrustPrompts;
class ShellTabs;

enum class Lifecycle { resumed, inactive, paused, detached };

class DeskShell;
// Builds the widget of one page; the frame keeps it for the shell's whole life.
using PageFactory = std::function<QWidget*(DeskShell& shell, QWidget* parent)>;

// Everything the shell is made with; each member may be left out.
struct DeskShellOptions {
    DeskOptions client;                 // the hub's inputs; `background` comes from the shell
    Clock* clock = nullptr;             // notice timers; the real clock
    MethodChannel* attention = nullptr; // the process-wide channels when left out
    MethodChannel* window = nullptr;
    MethodChannel* urlLauncher = nullptr;
    MethodChannel* lifecycle = nullptr;
    // Qt's application state drives the lifecycle (tests drive it through lifecycleChanged).
    bool followApplicationState = true;
    // Widgets of pages in place of the default ones (shell_pages.h), by page index.
    std::map<int, PageFactory> pages;
    // Opens the download page and the downloaded package's folder; the desktop's when left out.
    std::shared_ptr<BrowserOpener> browser;
};

class DeskShell : public QWidget {
    Q_OBJECT
public:
    DeskShell(bool background, AppSettings& settings, DeskShellOptions options = {}, QWidget* parent = nullptr);
    ~DeskShell() override;

    bool background() const { return m_background; }
    Desk& hub() { return *m_hub; }
    // The shown tab: one of the hub's open tabs, else the hub's own.
    SessionTab& client();
    // The shown open tab; none while the hub's own tab is shown.
    SessionTab* shownTab() const { return m_shownTab.get(); }
    // Shows one of the hub's open tabs (the hub's own when `tab` is none of them) on Home:
    // input held on the tab shown so far is let go. `autoShown`: switched by the shell itself.
    void showTab(SessionTab* tab, bool autoShown = false);
    // The shown tab has left the hub's list since it was shown.
    bool shownTabGone() const { return m_shownTab.expired(); }
    // The shown tab left the hub's list: the hub is shown, nothing else changes.
    void forgetShownTab();
    AppSettings& settings() { return m_settings; }
    DeskAttention& deskAttention() { return *m_attention; }
    Clock& clock() { return *m_clock; }

    // ---- Pages and navigation
    int page() const { return m_page; }
    void selectPage(int index);
    PageFactory pageFactory(int page) const;
    ShellFrame* frame() const { return m_frame; }
    BrowserOpener& browser() const { return *m_browser; }

    // ---- Rebuilding
    // Marks the shell for rebuild; the rebuild runs once after the current event.
    void markForRebuild();
    // Rebuilds at once: every screen forms its texts again from the shown client.
    void rebuildNow();
    int builds() const { return m_builds; }
    // Runs `fn` once after the next frame, while the shell still exists.
    void afterFrame(std::function<void()> fn);

    // ---- Actions
    // Runs a user action; a failure becomes one notice with the failure's text. Never fails.
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action);
    // Asks for another control server in a dialog; the shown client switches to an accepted
    // one (a refusal becomes a notice).
    void changeServer();

    // ---- Settings duties: the service's online visibility of the hub follows the setting.
    PresenceSync& presenceSync() { return *m_presenceSync; }
    // Writes the chat transcripts of the hub's and the tabs' sessions while the user wants them.
    ChatKeeper& chatKeeper() { return *m_chatKeeper; }

    // ---- Lifecycle
    void lifecycleChanged(Lifecycle state);
    std::optional<Lifecycle> lifecycle() const { return m_lifecycle; }
    // Sends {"kind": "release_all"} for a tab when the application goes to the background.
    // The controller's input path installs it; without it there is nothing to release.
    std::function<void(SessionTab&)> releaseInputHook;

    // ---- Notices (desk_shell_notices.cpp)
    struct BarNotice {
        QString text;
        std::optional<QString> action;
        std::function<void()> onAction;
    };
    const BarNotice& barNotice() const { return m_barNotice; }
    // The session toolbar with its status line is on screen: notices go there.
    bool noticesInBar();
    void showBarNotice(const QString& text, std::optional<QString> action = std::nullopt,
                       std::function<void()> onAction = {});
    void clearBarNotice();
    QPointer<SnackBar> showNotice(const SnackSpec& spec);
    void snack(const QString& text, std::optional<QString> action = std::nullopt, std::function<void()> onAction = {},
               std::optional<QString> session = std::nullopt);
    void removeSnackBars();
    QPointer<SnackBar> currentSnackBar() const;
    bool windowFocused() const;
    void withdrawNote(const QString& id);
    // Posts `note` on the desktop and asks for attention; the note is pending until it is
    // clicked or withdrawn.
    void postNote(const AttentionNote& note);
    void attentionActivated(const QString& id);
    const QSet<QString>& pendingNotes() const { return m_pendingNotes; }
    // What the home page needs of the shell, and the connect card it keeps across rebuilds.
    HomeShell& homeShell() { return *m_homeShell; }
    ConnectCard& connectCard() { return *m_connectCard; }
    // The snack bars as the session screens ask for them.
    SnackHost& snackHost() { return *m_snackHost; }

Q_SIGNALS:
    // Every screen forms its texts again.
    void rebuilt();
    void barNoticeChanged();
    // A new request starts: its prompts may take the keyboard focus again.
    void requestStarting();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void changed();
    void settingsDuties();
    void applicationStateChanged(Qt::ApplicationState state);
    QCoro::Task<void> closing();
    QList<SessionTab*> allTabs() const;

    // desk_shell_notices.cpp
    void sessionSnack(QPointer<SnackBar> bar);
    void sessionNotice(const QString& text, const std::optional<QString>& sessionId);

    bool m_background;
    AppSettings& m_settings;
    Clock* m_clock;
    std::unique_ptr<Desk> m_hub;
    TabRef m_shownTab;
    DeskAttention* m_attention = nullptr;
    QPointer<MethodChannel> m_windowChannel;
    QPointer<MethodChannel> m_lifecycleChannel;
    std::map<int, PageFactory> m_pageFactories;
    std::shared_ptr<BrowserOpener> m_browser;
    ShellFrame* m_frame = nullptr;
    SnackBarHost* m_snacks = nullptr;
    std::unique_ptr<SnackHost> m_snackHost;
    ConnectCard* m_connectCard = nullptr;
    std::unique_ptr<HomeShell> m_homeShell;
    std::unique_ptr<PresenceDesk> m_presenceDesk;
    std::unique_ptr<PresenceSync> m_presenceSync;
    std::unique_ptr<ChatKeeper> m_chatKeeper;

    int m_page = 0;
    bool m_rebuildScheduled = false;
    int m_builds = 0;
    std::optional<Lifecycle> m_lifecycle;

    // Counters of the shown tab's desk already turned into notices.
    int m_seenNotice = 0;
    int m_seenMessage = 0;
    std::optional<QString> m_lastHostSessionId;

    BarNotice m_barNotice;
    std::unique_ptr<Timer> m_barNoticeTimer;
    std::optional<QString> m_sessionSnacksId;
    int m_sessionSnacksCount = 0;

    // System notifications.
    QSet<QString> m_pendingNotes;

    // ---- Session screens (shell_session.cpp): the consent prompt and the session page
public:
    // The session page the frame shows in place of Home, made or dropped for the state now;
    // none when the shown client has no accepted session on Home.
    QWidget* syncSessionPage(QWidget* parent);
    ShellSession& session() { return *m_session; }
    // The window channel the shell asks to present or fullscreen the window through.
    MethodChannel* windowChannel() const;

private:
    // Last, so that it goes first: the page and the prompt use the hub and the snack bars.
    std::unique_ptr<ShellSession> m_session;

    // ---- Where the local pointer and the focus are, for the input helper's guard
public:
    HostWindowTracker& hostWindow() { return *m_hostWindow; }
    // The question whether the controller may hear this computer.
    SoundRequestPrompt& soundPrompt() { return *m_soundPrompt; }
    // The questions of trusting a device: the controller's and the host's.
    TrustPrompts& trustPrompts() { return *m_trustPrompts; }

private:
    // The system notification of a sound request while the window is not focused.
    static QCoro::Task<void> soundNote(QPointer<DeskShell> self, QString id, QString title, QString body);
    std::unique_ptr<AppPointerRouter> m_pointerRouter;
    std::unique_ptr<HostWindowTracker> m_hostWindow;
    SoundRequestPrompt* m_soundPrompt = nullptr;
    TrustPrompts* m_trustPrompts = nullptr;
    // ---- Session tabs (app/ui/tabs/): closing, requesting in a tab, the New session dialog
public:
    ShellTabs& tabs() { return *m_tabs; }

private:
    std::unique_ptr<ShellTabs> m_tabs;
};

// The shell's snack bars behind the session screens' SnackHost.
std::unique_ptr<SnackHost> shellSnackHost(DeskShell& shell);
// The shell as the home page sees it.
std::unique_ptr<HomeShell> shellHomeShell(DeskShell& shell);

} // namespace fv
