/*
 * Holds the main window's content together around one desk, the hub, whose signals drive almost
 * everything here. A hub change reaches changed, which schedules a rebuild, announces new notices
 * and follows the session; the rebuild refreshes the frame and emits rebuilt for the banners and
 * prompts. An empty m_shownTab means the hub's own tab, and client resolves which tab is meant.
 * Asynchronous work is started detached, and user actions pass through run so that their failures
 * appear as notices. Ending matters most: sessions are closed and callbacks cut off before the
 * state they use goes away.
 */
#include "ui/shell/desk_shell.h"
#include "desk/chat_keeper.h"

#include "service/api_error.h"
#include "desk/app_settings.h"
#include "desk/presence_sync.h"
#include "ui/account/server_dialog.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/method_channel.h"
#include "ui/app_main.h"
#include "ui/home/home_shell.h"
#include "ui/session/snack_host.h"
#include "ui/shell/shell_frame.h"
#include "ui/shell/shell_pages.h"
#include "ui/shell/shell_rules.h"
#include "ui/shell/shell_session.h"
#include "ui/session/unattended_prompts.h"
#include "ui/shell/snack_bar.h"
#include "ui/shell/update_banner.h"
#include "ui/history/notice_banners.h"
#include "session/session_media.h"
#include "ui/session/host_window_tracker.h"
#include "ui/session/sound_request_prompt.h"
#include "ui/session/session_page.h"
#include "ui/session/trust_prompts.h"
#include "ui/tabs/shell_tabs.h"
#include "ui/tabs/tab_list.h"
#include "ui/platform/desktop_browser_opener.h"
#include "platform/desk_attention.h"

#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace fv {

namespace {
// Forces the options that depend on this window, whatever the caller passed in; the remaining
// options are kept.
DeskOptions hubOptions(DeskOptions options, bool background)
{
    options.background = background;
    // The window shows offers, transfers and received files: the desk offers file transfer.
    options.fileTransfer = true;
    // It shows the chat and files panel and the Clipboard menu: the desk offers chat and clipboard.
    options.chatAndClipboard = true;
    return options;
}

// The hub and the user's setting as presence sees them.
class HubPresence : public PresenceDesk {
public:
    // Keeps references, so each question reads the current state of the hub and the setting. Both
    // must outlive this object.
    HubPresence(Desk& hub, const AppSettings& settings) : m_hub(hub), m_settings(settings) {}
    QString presenceDeviceId() const override { return m_hub.identity().deviceId(); }
    bool presenceOnline() const override { return m_hub.link().isOnline(); }
    bool presenceWish() const override { return m_settings.showOnline; }
    QCoro::Task<Json> presenceRequest(QString method, std::optional<Json> body) override
    {
        return m_hub.serviceApi().call(std::move(method), QStringLiteral("/v1/devices/me/presence"), std::move(body),
                                       ApiAuth::device);
    }

private:
    Desk& m_hub;
    const AppSettings& m_settings;
};

// Takes its arguments by value, so the coroutine frame owns the address and a guarded pointer. If
// the desk has gone before the call, nothing happens.
QCoro::Task<void> switchEndpoint(QPointer<Desk> client, QString address)
{
    if (!client)
        co_return;
    auto switching = client->useEndpoint(std::move(address));
    co_await std::move(switching);
}

} // namespace

// Each service missing from the options falls back to the real one, which lets a caller supply its
// own clock, channels or browser. The order of the body matters: widgets and prompts first, then
// the signal connections, and the hub's start near the end.
DeskShell::DeskShell(bool background, AppSettings& settings, DeskShellOptions options, QWidget* parent)
    : QWidget(parent), m_background(background), m_settings(settings),
      m_clock(options.clock ? options.clock : &RealClock::instance()),
      m_hub(std::make_unique<Desk>(hubOptions(std::move(options.client), background))),
      m_windowChannel(options.window ? options.window : MethodChannels::instance().channel(MethodChannels::window)),
      m_lifecycleChannel(options.lifecycle ? options.lifecycle
                                           : MethodChannels::instance().channel(MethodChannels::lifecycle)),
      m_pageFactories(std::move(options.pages)),
      m_browser(options.browser ? options.browser : std::make_shared<DesktopBrowserOpener>())
{
    setObjectName(QStringLiteral("desk-shell"));
    m_attention = new DeskAttention(options.attention, options.urlLauncher, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = std::make_unique<ShellTabs>(*this);
    m_frame = new ShellFrame(*this, this);
    layout->addWidget(m_frame);
    m_frame->noticeBanners()->addWidget(new UpdateBanner(
        *m_hub, *m_browser, [this](const QString& text) { snack(text); }, m_frame));
    // The announcement heads the column and the missed requests close it.
    auto* announcement = new AnnouncementBanner(
        *m_hub, *m_browser, [this](const QString& text) { snack(text); }, m_frame);
    m_frame->noticeBanners()->insertWidget(0, announcement);
    auto* missed = new MissedBanner(*m_hub, m_frame);
    m_frame->noticeBanners()->addWidget(missed);
    connect(this, &DeskShell::rebuilt, announcement, &AnnouncementBanner::refresh);
    connect(this, &DeskShell::rebuilt, missed, &MissedBanner::refresh);
    m_snacks = new SnackBarHost(this, *m_clock);
    m_snackHost = shellSnackHost(*this);
    m_connectCard = new ConnectCard(this);
    m_homeShell = shellHomeShell(*this);
    // The session screens: the consent prompt of the hub and the session page on Home.
    m_session = std::make_unique<ShellSession>(*this);

    // Where the local pointer and the focus are: the hub passes both to the input helper.
    m_pointerRouter = std::make_unique<AppPointerRouter>();
    // The two callbacks name their values in a different order: the tracker reports pointer then
    // focus, while the hub takes focus then pointer. Both are bools, so the compiler would not
    // notice a swap.
    m_hostWindow = std::make_unique<HostWindowTracker>(
        *m_pointerRouter,
        [this](bool pointerInside, bool focused) { m_hub->hostWindowChanged(focused, pointerInside); },
        [this, follow = options.followApplicationState] {
            // A lifecycle state already received wins. Before the first one, the state comes from
            // Qt, or counts as resumed when the shell does not follow the application's state.
            if (m_lifecycle || !follow)
                return m_lifecycle.value_or(Lifecycle::resumed);
            return qGuiApp->applicationState() == Qt::ApplicationActive ? Lifecycle::resumed : Lifecycle::inactive;
        });
    m_hostWindow->start();
    // The prompt gets a function instead of a tab, so it asks about whichever tab is shown at that
    // moment.
    m_soundPrompt = new SoundRequestPrompt(
        [this] { return &client(); }, this,
        [this](std::function<QCoro::Task<void>()> action) { startDetached(run(std::move(action))); }, this);
    connect(this, &DeskShell::rebuilt, m_soundPrompt, &SoundRequestPrompt::check);
    m_trustPrompts = new TrustPrompts(
        [this] { return &client(); }, this,
        [this](std::function<QCoro::Task<void>()> action) { startDetached(run(std::move(action))); },
        [this] {
            if (SessionPage* page = m_session ? m_session->page() : nullptr)
                page->focusRemote();
        },
        this);
    connect(this, &DeskShell::rebuilt, m_trustPrompts, &TrustPrompts::check);
    // A sound request of the hub's session also raises a system notification while the window
    // is not focused; the note goes when the request is answered or dropped.
    auto soundMedia = std::make_shared<QPointer<SessionMedia>>();
    // The hub signals many changes within one session, so the signals are connected only when the
    // media object differs from the last one. Connecting each time would post a note several times
    // for one request. The holder is a guarded pointer, which turns null when the media object is
    // destroyed, so a new object at the same address still counts as new.
    connect(m_hub.get(), &Desk::changed, this, [this, soundMedia] {
        SessionMedia* media = m_hub->session() ? &m_hub->session()->media() : nullptr;
        if (media == *soundMedia)
            return;
        *soundMedia = media;
        if (!media)
            return;
        connect(media, &SessionMedia::soundRequestAsked, this,
                [this](const QString& id, const QString& title, const QString& body) {
                    startDetached(soundNote(this, id, title, body),
                                  reportDetachedFailure(QStringLiteral("Telling of a sound request")));
                });
        connect(media, &SessionMedia::soundRequestClosed, this,
                [this](const QString& id) { withdrawNote(QStringLiteral("sound:") + id); });
    });

    // The application's lifecycle.
    if (options.followApplicationState) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &DeskShell::applicationStateChanged);
    }
    if (m_lifecycleChannel) {
        QPointer<DeskShell> self(this);
        // The answer to "closing" is given only after the sessions have been ended, so the caller
        // can wait for it. If the shell has already gone, it succeeds at once.
        m_lifecycleChannel->setAppHandler([self](QString method, QVariant) -> QCoro::Task<MethodResult> {
            if (method != QLatin1String("closing"))
                co_return MethodResult::notImplemented();
            if (self) {
                auto ending = self->closing();
                co_await std::move(ending);
            }
            co_return MethodResult::success();
        });
    }

    // Clicks on notifications, and the window's focus.
    m_attention->onActivated = [this](const QString& id) { attentionActivated(id); };
    // Focus means the user has seen what was waiting, so the pending notes are forgotten and the
    // call for attention is withdrawn.
    m_attention->onFocus = [this](bool focused) {
        if (!focused)
            return;
        m_pendingNotes.clear();
        startDetached(m_attention->attention(false));
    };
    m_attention->start();

    connect(m_hub.get(), &Desk::changed, this, &DeskShell::changed);
    // Presence follows the hub and the settings, and is disposed with the shell.
    m_presenceDesk = std::make_unique<HubPresence>(*m_hub, m_settings);
    m_presenceSync = std::make_unique<PresenceSync>(m_hub->deskClock());
    // Chat transcripts: a write that fails is told while the shell lives, and later ones go on.
    m_chatKeeper = std::make_unique<ChatKeeper>(m_settings, m_hub->deskClock());
    connect(m_chatKeeper.get(), &ChatKeeper::failed, this, [this](const QString& text) { snack(text); });
    // Both sources are needed: the hub brings new sessions and online changes, and the settings
    // bring changes of the user's wishes.
    connect(m_hub.get(), &Desk::changed, this, &DeskShell::settingsDuties);
    connect(&m_settings, &AppSettings::changed, this, &DeskShell::settingsDuties);
    // The hub starts after its signals are connected, so its first changes are not missed. The
    // direct rebuild then fills the frame without waiting for one of them.
    startDetached(m_hub->initialize(appLaunchArgs()));
    rebuildNow();
}

// Takes things apart in order: outside callbacks first, then the hub's signals, then the sessions,
// and the widgets last. The members still exist while this body runs, but not when the QWidget
// base class deletes the remaining children.
DeskShell::~DeskShell()
{
    m_hostWindow->stop();
    m_attention->stop();
    if (m_lifecycleChannel)
        m_lifecycleChannel->setAppHandler({});
    // Without this, going offline below would signal changes into a shell that is half taken
    // apart.
    disconnect(m_hub.get(), nullptr, this, nullptr);
    disconnect(&m_settings, nullptr, this, nullptr);
    // Snacks still shown close with the widgets below, after this object's own state is gone.
    const QList<SnackBar*> snacks = findChildren<SnackBar*>();
    for (SnackBar* snack : snacks)
        disconnect(snack, nullptr, this, nullptr);
    m_presenceSync->dispose();
    if (m_barNoticeTimer)
        m_barNoticeTimer->stop();
    // Every session that is not already ending ends with "app_closed"; the offline choice is
    // not stored.
    startDetached(m_hub->goOffline(false), reportDetachedFailure(QStringLiteral("Going offline")));
    // The frame is deleted by hand because it holds a reference to this shell. Left to the base
    // class, it would be destroyed after the hub and the other members.
    delete m_frame;
    m_frame = nullptr;
}

QList<SessionTab*> DeskShell::allTabs() const
{
    return fv::allTabs(*m_hub);
}

// Gives the tab that is being shown, or the hub's own tab when none is selected, so callers need
// no null check.
SessionTab& DeskShell::client()
{
    SessionTab* shown = m_shownTab.get();
    return shown ? *shown : m_hub->ownTab();
}

// A page factory given in the options replaces the default one for that page number.
PageFactory DeskShell::pageFactory(int page) const
{
    const auto found = m_pageFactories.find(page);
    if (found != m_pageFactories.end())
        return found->second;
    return [page](DeskShell& shell, QWidget* parent) { return defaultPage(page, shell, parent); };
}

// Merges requests: three calls before control returns to the event loop give one rebuild.
void DeskShell::markForRebuild()
{
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before rebuilding, so a change made during the rebuild schedules another one and
        // is not lost.
        m_rebuildScheduled = false;
        rebuildNow();
    });
}

// Rebuilds at once, for page changes that should show immediately; signals normally go through
// markForRebuild.
void DeskShell::rebuildNow()
{
    ++m_builds;
    // While the desk must sign in the tab selection is dropped: the hub is shown afterwards.
    if (m_hub->accountState().showSignIn() && m_shownTab) {
        m_shownTab = {};
        // The counters are taken over from the hub, so that its older notices are not announced as
        // new when it becomes the shown tab.
        m_seenNotice = m_hub->notices().notifyCount();
        m_seenMessage = m_hub->notices().localNoteCount();
    }
    if (m_frame)
        m_frame->refresh();
    Q_EMIT rebuilt();
}

MethodChannel* DeskShell::windowChannel() const
{
    return m_windowChannel.data();
}

// Runs the function when control is back in the event loop. The shell is the timer's context, so
// nothing runs once it has been destroyed.
void DeskShell::afterFrame(std::function<void()> fn)
{
    QTimer::singleShot(0, this, std::move(fn));
}

void DeskShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_snacks)
        m_snacks->place();
}

// Shows a tab on Home. A null tab, or one that is no longer open, means the hub. When the tab is
// already shown, only the page may change; input is not released and the notice counters stay.
void DeskShell::showTab(SessionTab* tab, bool autoShown)
{
    SessionTab* shown = isOpenTab(*m_hub, tab) ? tab : nullptr;
    if (shown == m_shownTab.get()) {
        // Choosing the tab by hand turns an automatic selection into the user's own.
        if (!autoShown)
            m_tabs->clearAutoShown();
        if (m_page != homePage) {
            m_page = homePage;
            rebuildNow();
        }
        return;
    }
    m_tabs->setAutoShown(autoShown);
    // Keys and buttons held on the desk shown so far are let go.
    if (releaseInputHook)
        releaseInputHook(client());
    clearBarNotice();
    m_shownTab = TabRef(shown);
    m_page = homePage;
    // What the newly shown tab reported before is not announced again.
    m_seenNotice = client().desk.notices().notifyCount();
    m_seenMessage = client().desk.notices().localNoteCount();
    markForRebuild();
    // The prompts that belong to the newly shown client open after the frame.
    QPointer<DeskShell> self(this);
    afterFrame([self] {
        if (self)
            self->changed();
    });
}

void DeskShell::forgetShownTab()
{
    m_shownTab = {};
    markForRebuild();
}

void DeskShell::selectPage(int index)
{
    if (index < 0 || index >= shellPageCount)
        return;
    // Any page, Home included, shows the hub again.
    if (m_shownTab)
        showTab(nullptr);
    // Set after showTab, which itself switches to Home and would overwrite the chosen page.
    m_page = index;
    rebuildNow();
    Desk& shown = *m_hub;
    if (shown.link().isOnline()) {
        // History is read again at every visit, the device list only when it needs it. Both need
        // the hub to be online.
        if (index == historyPage || (index == devicesPage && devicesNeedReading(shown)))
            startDetached(shown.refresh(), reportDetachedFailure(QStringLiteral("Refreshing the shown desk")));
    }
    // Settings shows the account as the service has it now, also while offline.
    if (index == settingsPage && shown.accountState().signedIn())
        startDetached(shown.accountState().refreshAccount(),
                      reportDetachedFailure(QStringLiteral("Reading the account")));
}

void DeskShell::changeServer()
{
    // The dialog answers later through its signal, so the desk is held by a guarded pointer. The
    // switch goes through run, which shows a failure to the user.
    QPointer<Desk> shown(m_hub.get());
    ServerDialog* dialog = showServerDialog(this, shown->serviceEndpoint());
    connect(dialog, &ServerDialog::chosen, this, [this, shown](const QString& address) {
        startDetached(run([shown, address] { return switchEndpoint(shown, address); }));
    });
}

void DeskShell::settingsDuties()
{
    m_presenceSync->check(*m_presenceDesk);
    // Goes through all open tabs, so the chats of tabs in the background are kept as well.
    for (SessionTab* tab : allTabs())
        m_chatKeeper->keepChat(tab->session());
}

// Awaits a user action and shows its failure as a notice. The action is a parameter, so its
// closure lives in this coroutine's frame until the work is done. If the shell has gone meanwhile,
// the failure is dropped, because there is nowhere to show it.
QCoro::Task<void> DeskShell::run(std::function<QCoro::Task<void>()> action)
{
    QPointer<DeskShell> self(this);
    std::exception_ptr failure;
    try {
        auto task = action();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    const QString text = userMessage(failure);
    if (self->noticesInBar())
        self->showBarNotice(text);
    else
        self->showNotice(SnackSpec{.text = text, .closeIcon = false});
}

void DeskShell::applicationStateChanged(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        lifecycleChanged(Lifecycle::resumed);
        break;
    case Qt::ApplicationInactive:
        lifecycleChanged(Lifecycle::inactive);
        break;
    // Covers the hidden and suspended states of Qt.
    default:
        lifecycleChanged(Lifecycle::paused);
        break;
    }
}

void DeskShell::lifecycleChanged(Lifecycle state)
{
    // Stored first, because the window tracker's callback prefers this value to asking Qt.
    m_lifecycle = state;
    m_hostWindow->lifecycleChanged(state);
    switch (state) {
    case Lifecycle::resumed:
        m_pendingNotes.clear();
        startDetached(m_attention->attention(false));
        // The account may have changed elsewhere while the window was in the background. It is
        // read even when the hub is offline.
        if (m_hub->accountState().signedIn())
            startDetached(m_hub->accountState().refreshAccount(),
                          reportDetachedFailure(QStringLiteral("Reading the account")));
        if (m_page == devicesPage && m_hub->link().isOnline() && devicesNeedReading(*m_hub))
            startDetached(m_hub->refresh(), reportDetachedFailure(QStringLiteral("Refreshing the desk")));
        break;
    case Lifecycle::inactive:
    case Lifecycle::paused:
        // Keys and buttons held down on a desk this one controls are let go.
        if (releaseInputHook)
            for (SessionTab* tab : allTabs())
                releaseInputHook(*tab);
        break;
    case Lifecycle::detached:
        // Only starts the endings and does not wait for them; closing is the path that waits.
        for (SessionTab* tab : allTabs())
            startDetached(tab->end(QStringLiteral("app_closed")),
                          reportDetachedFailure(QStringLiteral("Ending a session as the app closes")));
        break;
    }
}

// Ends the sessions one after another and finishes when all have ended or failed. It sets the
// state directly, since lifecycleChanged would start the same endings a second time.
QCoro::Task<void> DeskShell::closing()
{
    m_lifecycle = Lifecycle::detached;
    // The list is copied as references because tabs may disappear while an earlier ending is
    // awaited. Each one is checked again just before its turn.
    QList<TabRef> tabs;
    for (SessionTab* tab : allTabs())
        tabs << TabRef(tab);
    for (const TabRef& tab : tabs) {
        if (!tab || !tab->session())
            continue;
        try {
            auto ending = tab->end(QStringLiteral("app_closed"));
            co_await std::move(ending);
        } catch (...) {
            logFailure(QStringLiteral("Ending a session as the app closes"), std::current_exception());
        }
    }
}

// Reacts to a change of the hub and is also called after another tab is shown. It can run many
// times for one state, so each announcement is tied to a remembered count or session ID.
void DeskShell::changed()
{
    if (!m_hub)
        return;
    markForRebuild();
    m_tabs->tabsChanged();
    SessionTab& c = client();

    // The host of a new attended session is shown Home, once per session.
    if (c.host() && c.active() && !c.session()->unattended()) {
        const std::optional<QString> id = c.currentSessionId();
        // Remembering the ID makes the jump to Home happen once: the user can then open another
        // page while the same session goes on.
        if (id != m_lastHostSessionId) {
            m_lastHostSessionId = id;
            if (m_page != homePage)
                m_page = homePage;
        }
    }

    // The unattended host's questions: closed once withdrawn, opened after the frame when due.
    if (m_session)
        m_session->prompts().changed();

    const DeskNotices& notices = c.desk.notices();
    // Comparing counts also announces the same text again when it is reported twice. If the count
    // goes from 3 to 5 between two calls, only the last text is shown.
    if (notices.notifyCount() != m_seenNotice) {
        m_seenNotice = notices.notifyCount();
        // The text and the session ID are copied now, since both may have changed by the time the
        // event loop runs the function.
        const QString text = notices.lastNotified();
        const std::optional<QString> id = c.currentSessionId();
        afterFrame([this, text, id] { sessionNotice(text, id); });
    }
    if (notices.localNoteCount() != m_seenMessage) {
        m_seenMessage = notices.localNoteCount();
        const QString text = notices.localNote();
        afterFrame([this, text] { snack(text); });
    }

    const std::optional<QString> sessionId = c.currentSessionId();
    // When the session ends or another takes its place, its snack bars and bar notice are removed.
    // At the start of a first session there is no earlier ID, so no snack bars are removed.
    if (sessionId != m_sessionSnacksId) {
        if (m_sessionSnacksId && m_sessionSnacksCount > 0) {
            m_sessionSnacksCount = 0;
            removeSnackBars();
        }
        m_sessionSnacksId = sessionId;
        clearBarNotice();
    }
}

// Posts a system notification for a sound request. The shell may be destroyed during either wait,
// so the guarded pointer is checked after each one.
QCoro::Task<void> DeskShell::soundNote(QPointer<DeskShell> self, QString id, QString title, QString body)
{
    auto presenting = self->m_attention->present();
    co_await std::move(presenting);
    // With the window in focus the user already sees the prompt, so no notification is posted.
    if (!self || self->windowFocused())
        co_return;
    const QString note = QStringLiteral("sound:") + id;
    // Noted before the wait for posting, so that gaining focus during that wait also clears this
    // entry.
    self->m_pendingNotes.insert(note);
    auto posting = self->m_attention->notify(AttentionNote{note, title, body, std::nullopt});
    co_await std::move(posting);
    if (!self)
        co_return;
    const Session* session = self->m_hub->session();
    const std::optional<PendingSoundRequest> pending = session ? session->media().pendingSoundRequest() : std::nullopt;
    // The request may have been answered, or replaced by another, while the note was being posted.
    // Attention is asked for only if the same ID is still pending; otherwise the late note is
    // withdrawn.
    if (pending && pending->id == id)
        startDetached(self->m_attention->attention(true));
    else
        self->withdrawNote(note);
}

} // namespace fv
