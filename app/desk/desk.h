#pragma once
// The desk: this computer's presence on the service (the hub). It owns the link to the service,
// the HTTP API, the registration (`identity`) and the account (`accountState`), the lists read
// from the service, its transient notices, the request waits and refusals, the records of ends,
// the host's input, the helper's grants, the received files, the clipboard and unattended
// hosting: everything its session tabs share. It owns its `SessionTab`s (desk/session_tab.h),
// its own tab first: each holds its current `Session` (app/session/), which the desk makes at
// the intake of a request and lets go of once the session's end has run, and what is the tab's
// own (its event chain, the controller's input, the quality mode, its unsent end report, what
// outlives a session there). A tab is its session's `SessionLink`: it keeps what is its own and
// passes the rest here, where the operations on a tab's session (requesting, the intake, ending,
// holding, resuming) take the tab they concern. Screens read the getters of the desk and of a
// tab, call their verbs, listen to `changed` and rebuild; the state is private. The operations
// are spread over the source files desk_*.cpp (link, account, HTTP API, events, requests,
// sessions, input, tabs).
//
// In these files every awaited call is made in a statement of its own and the task awaited
// afterwards (`auto ending = end(...); co_await std::move(ending);`): GCC 12 destroys some
// temporaries of a full-expression that suspends twice (by-value arguments among them).
#include "desk/announcements.h"
#include "desk/desk_lists.h"
#include "desk/desk_notices.h"
#include "desk/session_tab.h"
#include "service/account_state.h"
#include "service/client_info.h"
#include "service/desk_identity.h"
#include "service/service_api.h"
#include "service/http_transport.h"
#include "service/client_timings.h"
#include "media/audio_capture_guard.h"
#include "desk/desk_updates.h"
#include "service/wake_on_lan.h"
#include "text/protocol_texts.h"
#include "service/service_link.h"
#include "service/signaling_socket.h"
#include "media/connection_route.h"
#include "media/remote_input_event.h"
#include "media/rtc_types.h"
#include "session/consent_prompt.h"
#include "media/host_input.h"
#include "media/input_pacer.h"
#include "session/control_channel.h"
#include "session/session.h"
#include "session/session_peer.h"
#include "session/session_link.h"
#include "session/session_record.h"
#include "session/files/desk_files.h"
#include "session/session_state.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace fvtest {
struct SessionBuilder;
}

namespace fv {

class BrowserOpener;
class ClipboardText;
class Clock;
class ControllerInput;
class DeviceIdentity;
class HelperGrants;
class HostInput;
class InputHelperClient;
class MediaStream;
class OrderedQueue;
class RtcDataChannel;
class RtcEngine;
class RtcPeerConnection;
class RequestWaits;
struct RtcDataChannelMessage;
struct RtcTrackEvent;
class Preferences;
class SecureStore;
class Timer;
class UnattendedHosting;
class VideoRenderer;
struct QuitDecline;
struct SecureResult;

using Json = nlohmann::ordered_json;

// The endpoint a new desk starts with: the build's service origin, trimmed and without
// trailing "/", or the local development service when the build gives none.
QString defaultEndpoint();
QString endpointFromDefine(const QString& define);

// Whether an error frame is about a session that is no longer current, or expected anyway.
bool lateSessionError(const Json& message, const std::optional<QString>& currentId);
bool quietSessionError(const Json& message, const std::optional<QString>& currentId);

// The two platform switches of this build.
struct PlatformRules {
    bool unattended = true;
    bool enrollment = true;
};

struct ForwardedEnd {
    int after = 0;
    QString code;
    bool host = false;
    QString label;
    QString shown;
};

struct RefusalRecord {
    qint64 atMs = 0;
    OwnRefusal kind = OwnRefusal::none;
};

// Everything a desk is made with; each member may be left out.
struct DeskOptions {
    std::optional<bool> live;
    bool background = false;
    std::optional<ClientInfo> clientInfo;
    Clock* clock = nullptr;                            // the real clock
    std::optional<QMap<QString, QString>> environment; // the process environment
    PlatformRules rules;
    SecureStore* secrets = nullptr;                 // the system keychain
    Preferences* preferences = nullptr;             // the application's preferences
    std::shared_ptr<HttpTransport> http;            // Qt Network on `clock`
    SocketFactory sockets;                          // Qt WebSockets
    std::optional<LinkTimings> timings;             // LinkTimings::standard()
    std::shared_ptr<InputHelperClient> nativeInput; // farolivent-input beside this program, on `clock`
    std::shared_ptr<AudioCaptureGuard> audioGuard;
    std::shared_ptr<WakeOnLan> wol;
    std::shared_ptr<DeskUpdates> updates;
    QString hostName;                 // the computer's host name
    bool unattendedAvailable = false; // unattended access may be offered (off when shipped)
    bool fileTransfer = false; // files are offered and asked for (the desk shell, which shows transfers, sets it)
    std::shared_ptr<RtcEngine> rtcEngine; // webrtcbin, its liveness on `clock`
    // Whether sessions make peer connections; by default a live desk's do.
    std::optional<bool> peerConnections;
    bool chatAndClipboard =
        false; // chat and clipboard text are offered and asked for (off until the screens show them)
    std::shared_ptr<ClipboardText> clipboard; // none: sessions read "" and write nowhere
    // Whether a text holds this desk's authenticator secret (none: no desk holds one).
    std::function<bool(const QString&)> authenticatorKeyCheck;
};

// The tests' builders of desk states (tests/support/desk_state.h); the product has none.
struct DeskStateAccess;

class Desk : public QObject, private LinkDesk, private IdentityDesk, private ApiDesk, private AccountDesk {
    Q_OBJECT
    friend struct DeskStateAccess;
    // A tab answers its session through the desk.
    friend class SessionTab;

public:
    explicit Desk(DeskOptions options = {}, QObject* parent = nullptr);
    ~Desk() override;

    // ---- Change notification
    void notifyListeners();

    // ---- Construction inputs
    // A live desk talks to the service and starts its media; tests make others.
    bool isLive() const { return live; }
    bool background() const { return m_background; }
    const QString& platform() const { return m_platform; }
    const ClientInfo& clientInfo() const { return m_clientInfo; }
    Clock& deskClock() const { return *clock; }
    const QMap<QString, QString>& environment() const { return m_environment; }
    const PlatformRules& rules() const { return m_rules; }
    // The client of the input helper process (its exit is bound to `helperExited`).
    const std::shared_ptr<InputHelperClient>& inputHelper() const { return nativeInput; }
    // The host may share the sound of this computer.
    bool soundShareable() const { return audioGuard && audioGuard->audio; }
    static QString unattendedUnavailableReason();
    // Unattended access may be offered: the build allows it and the platform supports it.
    bool unattendedSupported() const;
    // The unattended policy, its lockouts and verifier.
    UnattendedHosting& unattendedHosting() { return *m_unattended; }
    const UnattendedHosting& unattendedHosting() const { return *m_unattended; }

    // ---- Service link
    // The endpoint and the desk's name.
    const QString& serviceEndpoint() const { return endpoint; }
    const QString& name() const { return m_name; }
    // The status line and the notice of the own tab.
    const QString& statusText() const { return m_own->statusText(); }
    const QString& noticeText() const { return m_own->noticeText(); }
    // The user closed the notice banner (of the own tab, or of `tab`, one of this desk's).
    void dismissNotice() { dismissNotice(*m_own); }
    void dismissNotice(SessionTab& tab);
    // Start-up has not finished reading the stored state yet.
    bool initializing() const { return m_initializing; }
    // The link to the service, the HTTP API, the registration and the account, which every tab
    // uses.
    ServiceLink& link() { return *m_link; }
    const ServiceLink& link() const { return *m_link; }
    ServiceApi& serviceApi() { return *m_api; }
    DeskIdentity& identity() { return *m_identity; }
    const DeskIdentity& identity() const { return *m_identity; }
    AccountState& accountState() { return *m_account; }
    const AccountState& accountState() const { return *m_account; }

    // ---- The session held across a service outage
    // The id of the own tab's session while it is held, none otherwise.
    std::optional<QString> heldSession() const;

    // ---- Lists fetched from the service, and the notices of this desk
    const DeskLists& lists() const { return m_lists; }
    // Empties the missed requests at once, then asks the service to forget them; a failure of
    // that call is ignored (the next `authenticated` may bring them back).
    QCoro::Task<void> dismissMissed();

    // ---- The service's announcement
    // What the banner shows now: none for another endpoint, after its end, or once dismissed.
    std::optional<Announcement> announcement() const;
    // Reads the configuration's announcement once; any failure changes nothing.
    QCoro::Task<void> refreshAnnouncement();
    // Reads it again every 900 s from now, for the life of the desk.
    void startAnnouncementPoll();
    // Hides the shown announcement for good (the 20 newest dismissals are kept).
    void dismissAnnouncement();
    // Opens the shown announcement's link; a StateError "Could not open … in your browser."
    QCoro::Task<void> openAnnouncement(BrowserOpener& opener);
    // Reads the dismissed update and announcements from the preferences; a failing store is
    // ignored.
    void loadDismissals();
    const DeskNotices& notices() const { return m_notices; }

    // ---- Requests of the controller
    bool isRequesting() const { return m_own->isRequesting(); }
    // The desk the last request went to.
    const QString& requestedDeskId() const { return m_own->requestedDeskId(); }
    // What the user may do about the last refused request ("update"), none when nothing.
    const std::optional<QString>& requestFollowUp() const { return m_own->requestFollowUp(); }
    const std::optional<QString>& pendingRequest() const { return m_own->pendingRequest(); }
    bool requestedUnattended() const { return m_own->requestedUnattended(); }

    // ---- How the last session ended
    const QString& hostNoticeText() const { return hostNotice; }
    std::optional<qint64> hostNoticeTime() const { return hostNoticeAt; }
    const std::optional<QString>& lastEndReason() const { return endReason; }
    // The end report that could not be sent yet, and the forwarded ends the history confirmed.
    const std::optional<EndReport>& unsentEndReport() const { return m_own->unsentEndReport(); }
    const QStringList& confirmedEndIds() const { return confirmedEnds; }
    const QList<QPair<QString, ForwardedEnd>>& forwardedEndReports() const { return forwardedEnds; }

    // ---- Session tabs: the own tab (`ownTab`) and the tabs opened beside it, which list their own
    // requests and sessions so that the service's events about them reach them.
    // The opened tabs, oldest first, without the own tab.
    QList<SessionTab*> tabs() const;
    // `tab` is the own tab or one of the opened tabs (not yet closed).
    bool hasTab(const SessionTab& tab) const;
    // Sessions this window may run at once: tabs, and controller sessions over the own tab and
    // the others.
    static constexpr int maxTabs = 10;
    static constexpr int maxControllerSessions = 10;
    // Another session may be opened in a tab: the desk is online, the service runs several
    // sessions per desk, needs no update of this application, the desk hosts nothing, and both
    // limits above leave room.
    bool canOpenSession() const;
    // 1 for the own tab's session when it controls it, plus 1 for each opened tab with a session
    // (a pending request counts).
    int controllerSessionCount() const;
    // The service offers several sessions per desk ("session.multi").
    bool multiOffered() const;
    // The tab's title: the partner's cleaned name, else its formatted desk ID (or the desk
    // asked for), else "New session".
    QString tabLabel() const { return m_own->tabLabel(); }
    // The host's capture stopped: the session hosted in one of the tabs ends.
    QCoro::Task<void> captureStopped();
    const QStringList& ownRequests() const { return m_own->m_ownRequestIds; }
    const QStringList& ownSessions() const { return m_own->m_ownSessionIds; }
    // Opens a tab that reads "Ready to connect"; the desk owns it until `closeSession`. The
    // screens offer it only while `canOpenSession` holds.
    SessionTab& openSession();
    // Closes one of the opened tabs (nothing for the own tab or a closed one): a request still
    // on its way is noted, a session ends with the tab's own stop code, then the tab leaves
    // the list and goes; an end report it could not send yet stays with the desk and goes
    // after the next authentication. A failing end passes to the caller and the tab stays.
    QCoro::Task<void> closeSession(SessionTab& tab);
    // The end reports of closed tabs that could not be sent yet.
    const std::vector<EndReport>& closedTabEndReports() const { return m_closedTabReports; }
    // The service's late "session.requested" for this request is withdrawn while the note is
    // younger than `closedRequestKeptMs`.
    void noteClosedRequest(const QString& requestId);
    static constexpr qint64 closedRequestKeptMs = 180'000;

    // ---- Media, input and settings
    bool localInputAvailable() const { return inputAvailable; }
    const QString& inputStatus() const { return m_inputStatus; }
    bool relayOnlyChosen() const { return relayOnly; }
    const QString& currentQualityMode() const { return m_own->currentQualityMode(); }
    const QString& chosenQuality() const { return qualityPreference; }
    // The controller's choice of quality mode: kept for this session and the next ones (the
    // preference "qualityMode") and sent to a host that takes part.
    void setQualityMode(const QString& mode) { setQualityMode(*m_own, mode); }
    void setQualityMode(SessionTab& tab, const QString& mode);
    bool autoInstallUpdates() const { return m_autoInstallUpdates; }
    // ---- The inactivity limit of the sessions this desk hosts: 0 (off), 5, 10, 15, 30 or 60
    // minutes, kept in the preferences.
    int inactivityMinutes() const { return m_inactivityMinutes; }
    // Reads the stored limit; anything but one of the choices, or a failing store, is off.
    void loadInactivitySetting();
    // An ArgumentError "Not a choice" for any other value. Takes effect in the running session.
    void setInactivityMinutes(int minutes);
    // Where received files go, the screens' file dialogs and the count of files saved.
    files::DeskFiles& deskFiles() { return *m_deskFiles; }
    const std::optional<QString>& dismissedUpdate() const { return m_dismissedUpdate; }

    // ---- This desk's own session tab, the first of its tabs; the conveniences below read it.
    SessionTab& ownTab() { return *m_own; }
    const SessionTab& ownTab() const { return *m_own; }

    // ---- The current session: none until a request is taken in, gone once its end has run
    Session* session() { return m_own->session(); }
    const Session* session() const { return m_own->session(); }
    // The session the current notice is about; none when it is about no session.
    const std::optional<QString>& noticeSession() const { return m_own->noticeSession(); }

    // ---- Controller side of unattended access (the parts the end of a session touches)
    ControllerAuthState controllerAuthState() const { return m_own->controllerAuthState(); }
    QString controllerAuthMessage() const { return m_own->controllerAuthMessage(); }
    // This installation's device identity, loaded once at start-up; none when it could not be
    // loaded, and then `identityError` says why.
    std::shared_ptr<const DeviceIdentity> deviceIdentity() const { return m_deviceIdentity; }
    const QString& identityError() const { return m_identityError; }
    // Reads or creates the device identity; start-up calls it once.
    QCoro::Task<void> loadDeviceIdentity();
    // The host of the current session asks for its unattended password (code) now.
    bool passwordRequested() const { return m_own->passwordRequested(); }
    bool codeRequested() const { return m_own->codeRequested(); }
    // When the host asked for it: the 30 s the password prompt counts down to, or the code's.
    std::optional<qint64> passwordDeadline() const { return m_own->passwordDeadline(); }
    std::optional<qint64> codeDeadline() const { return m_own->codeDeadline(); }
    // The prompts' answers; a StateError with the sentence to show when they cannot go.
    void submitPassword(const QString& password) { m_own->submitPassword(password); }
    void submitCode(const QString& code) { m_own->submitCode(code); }
    ClipboardText* systemClipboard() { return m_clipboard.get(); }
    bool holdsAuthenticatorKey(const QString& text) const;

    // ---- The picture: the host's own capture, or the stream received by the controller.
    VideoRenderer& renderer() { return m_own->renderer(); }
    const VideoRenderer& renderer() const { return m_own->renderer(); }

    // The host's request prompt; without one an attended request waits for its timer. The
    // prompt is shared with whoever set it, and `setConsentPrompt({})` takes it away.
    ConsentPrompt* consentPrompt() const { return m_consentPrompt.get(); }
    void setConsentPrompt(std::shared_ptr<ConsentPrompt> prompt) { m_consentPrompt = std::move(prompt); }

    // ================= HTTP API (desk_api.cpp)
    // One request of the session code, signed with the desk's device token.
    QCoro::Task<Json> api(QString method, QString path, std::optional<Json> body = std::nullopt);
    QCoro::Task<void> refresh();
    QString blockedNotice() const { return link().blockedNotice(); }
    bool deviceBlocked() const { return !blockedNotice().isEmpty(); }
    // The service blocked this desk: the link stays offline and the notice shows `text`.
    void blockedByService(const QString& text);
    // The service asked for a sign-in: the link waits for it (and goes offline now when
    // `disconnectNow`).
    void signInRequiredByService(bool disconnectNow = true);
    QString endpointKey() const override { return endpointKeyOf(endpoint); }

    // ================= Account and registration (desk_account.cpp)
    // Registers again with the account's credential; a device of another account is
    // registered anew.
    QCoro::Task<void> bindAccount();
    // Switches to another service endpoint while neither online nor connecting (else nothing);
    // refuses one that is not https, or http on this computer.
    QCoro::Task<void> useEndpoint(QString text);
    // The endpoint as typed; while offline the desk ID saved for it shows again.
    void setEndpoint(const QString& text);

    // ================= Signaling link (desk_link.cpp)
    QCoro::Task<void> connect(bool automatic = false);
    void send(const Json& frame);
    // A frame of the session of `tab`: a "signal" waits while its partner is away or it is held.
    void send(SessionTab& tab, const Json& frame);
    QCoro::Task<void> replaced();
    // Clears the own-request marker (`ownRequestId` and its timer) of the own tab, or of `tab`.
    void ownRequestSeen(const std::optional<QString>& id = std::nullopt) { ownRequestSeen(*m_own, id); }
    void ownRequestSeen(SessionTab& tab, const std::optional<QString>& id = std::nullopt);
    // The session of `tab` follows the loss of the link: it is held when it may be, else it
    // ends as lost.
    void hubLost(SessionTab& tab, std::optional<int> closeCode, bool mayHold, bool wasOnline);

    // ================= Live session timers of the link (desk_timers.cpp)
    // The session of `tab` is live and asks for the link's shorter heartbeat and watchdog.
    bool liveTimers(const SessionTab& tab) const;
    bool liveTimersAny() const;
    void armWatchdog();

    // ================= Disconnect and going offline (desk_offline.cpp)
    QCoro::Task<void> disconnect(QString text, bool reconnect = true, std::optional<int> closeCode = std::nullopt);
    QCoro::Task<void> goOffline(bool remember = true);
    QCoro::Task<void> useItHere();
    // A session is held through an outage in one of the tabs.
    bool anyHeld() const;
    QStringList heldSessions() const;
    bool canHold(const SessionTab& tab, std::optional<int> closeCode) const;
    // Ends every tab's held session as lost with the link.
    QCoro::Task<void> endHeldSessions();

    // ================= Service events (desk_events.cpp)
    // The opened tab a service event is about (its request or one of its sessions), none for the
    // own tab's and the desk's.
    SessionTab* tabFor(const Json& message) const;
    QCoro::Task<void> handleEvent(SessionTab& tab, Json message);
    QCoro::Task<void> eventFailed(SessionTab& tab, std::exception_ptr error);
    QString readableError(std::exception_ptr error) const;
    // Completes when everything queued on the own tab's event chain so far has been handled, or
    // after `limitMs`.
    QCoro::Task<void> eventChainSettled(qint64 limitMs);

    // ================= Start-up (desk_init.cpp)
    QCoro::Task<void> initialize(QStringList launchArguments = {});

    // ================= The current session, as the desk sees it (desk_sessions.cpp)
    std::optional<QString> currentSessionId() const { return m_own->currentSessionId(); }
    bool host() const { return m_own->host(); }
    bool pending() const { return m_own->pending(); }
    bool active() const { return m_own->active(); }
    bool ending() const { return m_own->ending(); }
    bool canControl() const { return m_own->canControl(); }
    // The partner's name as shown ("Host" without a session).
    QString peerName() const { return m_own->peerName(); }
    QString ownStopCode() const { return m_own->ownStopCode(); }
    // The reason a session of `tab` ends with when the user stops it.
    static QString ownStopCode(const SessionTab& tab) { return tab.ownStopCode(); }
    void noteControl(SessionTab& tab);
    bool answersAuthenticated(SessionTab& tab, const Json& message);

    // ================= Ending a session (desk_sessions.cpp)
    using EndOptions = fv::EndOptions;
    // Ends the current session (or, without one, shows the end the options describe).
    QCoro::Task<void> end(QString reason, EndOptions options);
    QCoro::Task<void> end(QString reason) { return end(std::move(reason), EndOptions{}); }
    // Ends the session of `tab`, one of this desk's.
    QCoro::Task<void> end(SessionTab& tab, QString reason, EndOptions options);
    // Posts the end of `sessionId`; a failure that may pass is kept in `retryIn`, when given,
    // for the next `authenticated`.
    QCoro::Task<void> reportEnd(QString sessionId, QString reason, SessionTab* retryIn);
    // Sends the end report `tab` could not send yet.
    QCoro::Task<void> resendEndReport(SessionTab& tab);
    // Posts a saved end report again: true when it failed in a way a later link may mend, and
    // the report is to be kept.
    QCoro::Task<bool> postSavedEndReport(EndReport report);
    QCoro::Task<void> confirmForwardedEnds(int generation);
    void refusalsFromHistory();
    void noteRefusal(const QString& sessionId, const QString& hostDeskId, OwnRefusal kind, qint64 atMs);
    OwnRefusal ownRefusal(const QString& deskId) const;
    void setHostNotice(const QString& text);
    void localNotify(const QString& text);
    // The hold of the session of `tab`, one of this desk's, ends; the link stops reconnecting
    // with the hold's delays once nothing is held.
    void clearHold(SessionTab& tab);
    // Waits until the running end of `tab` has attempted its end report (at once when none runs).
    QCoro::Task<void> endReported(SessionTab& tab);
    QCoro::Task<void> endReported() { return endReported(*m_own); }
    void setRelayOnly(bool value);

    // ================= Requesting a session (session/session_request.cpp)
    // The waits before each desk may be asked again; a timer runs until the next ends.
    RequestWaits& requestWaits() { return *m_requestWaits; }
    const RequestWaits& requestWaits() const { return *m_requestWaits; }
    QCoro::Task<void> request(QString deskId, bool unattended = false);
    // Asks for a session with `deskId` in `tab`, one of this desk's.
    QCoro::Task<void> request(SessionTab& tab, QString deskId, bool unattended);
    // The intake of a request for a session, which `tab` takes.
    QCoro::Task<void> sessionRequested(SessionTab& tab, Json message);
    // The remaining wait in ms before `deskId` may be asked again, or none.
    std::optional<qint64> waitFor(const QString& deskId, bool unattended = false) const;
    std::optional<QString> deskName(const QString& deskId) const;
    void pruneWaits();
    void scheduleWaitExpiry();
    void cancelRequest(const QString& sessionId);
    bool cancelClosedRequest(const Json& frame);

    bool updateRequired() const;

    // ================= Requests while quitting, waits, input consent and summaries
    //                   (session/quit_declines.cpp, session/session_request.cpp,
    //                    session/session_answer.cpp, session/session_summaries.cpp)
    // Set while the application quits to finish an update (`quitForUpdate`).
    bool quitting() const { return m_quittingForUpdate; }
    // The quit for an update: declines the requests seen so far, then waits 300 ms and at most
    // 2 s more for the declines. The caller then closes the sessions and exits.
    QCoro::Task<void> quitForUpdate();
    bool requestOnQuit(const Json& frame);
    void declineOnQuit(const QString& sessionId);
    // Marks the desk as quitting for an update and declines every request seen so far.
    void beginExitForUpdate();

    // ================= Updating itself (desk_update_actions.cpp)
    SelfUpdater& updater() { return updates->updater(); }
    // The service's update hint while linked to the service that gave it.
    std::optional<UpdateHint> update() const;
    // Where "Download" and "Open download page" lead: the hint's page, else the web
    // console's downloads.
    QString updateDownloadLink() const;
    // The text that blocks an update now (a session, a request in flight, a received file's save
    // panel, a tab's), or none.
    std::optional<QString> updateBlockedReason() const;
    bool canUpdateInApp();
    // The hint when it offers a newer, not required, not dismissed version.
    std::optional<UpdateHint> updateOffered() const;
    QCoro::Task<void> updateNow();
    void cancelUpdate();
    void dismissUpdate();
    // Puts the offered version off for this run, deletes the kept download and dismisses it.
    QCoro::Task<void> laterUpdate();
    void setAutoInstallUpdates(bool on);
    // The automatic rule; a listener of `changed`.
    void maybeAutoUpdate();
    // The quit that finishes an update: the declines, then the sessions ended with
    // "app_closed" (at most 1.4 s each, side by side), then the process exits with code 0.
    QCoro::Task<void> exitForUpdate();
    QCoro::Task<void> closeForExit();
    // Now plus `waitFor`, in ms since the epoch.
    std::optional<qint64> waitUntil(const QString& deskId, bool unattended = false) const;
    std::optional<QString> waitText(const QString& deskId, std::optional<qint64> waitMs = std::nullopt,
                                    bool unattended = false) const;
    bool waitIsLockout(const QString& deskId, bool unattended = false) const;

    // ================= Remote input (desk_input.cpp)
    // The host's "input" handling with its gate and queue, the helper's grants (one operation
    // at a time, epochs rising across sessions) and the controller's numbered input and
    // typing: the desk's, used by its current session.
    HostInput& hostInput() { return *m_inputs; }
    HelperGrants& helperGrants() { return *m_grants; }
    ControllerInput& controllerInput() { return *m_own->m_input; }
    // Controller: one input event now (or behind text still being typed), typed text, and
    // stopping it.
    void sendInput(const Json& event) { m_own->sendInput(event); }
    void typeText(const QString& text) { m_own->typeText(text); }
    void stopTyping() { m_own->stopTyping(); }
    void releaseKeys() { m_own->releaseKeys(); }
    bool typing() const { return m_own->typing(); }
    QString typingStatus() const { return m_own->typingStatus(); }
    // Host: the own-window mark; pauses for prompts.
    bool inputBlockedRecently() const;
    bool remoteInputPaused() const;
    QCoro::Task<void> pauseRemoteInputWhile(std::function<QCoro::Task<void>()> action,
                                            std::optional<QString> sessionId = std::nullopt);
    void hostWindowChanged(bool focused, bool pointerInside);
    std::optional<QString> portalHint() const;
    // A transient notice; the same text again within 3 s is dropped.
    void notify(const QString& text);

    // ================= Wake-on-LAN (desk_wake.cpp)
    WakeOnLan& wakeOnLan() { return *m_wol; }
    const WakeOnLan& wakeOnLan() const { return *m_wol; }
    // Wakes an account desk; once it is online the account is read again and `connectAction`
    // runs when the desk may start a request then. Never raises.
    QCoro::Task<void> wakeDesk(AccountDevice device, std::function<void()> connectAction = {});
    // No session, request or own request is under way: a connect may start.
    bool connectIdle() const;

Q_SIGNALS:
    // notifyListeners
    void changed();
    // Every frame written on the signaling socket (for the shell's diagnostics and tests).
    void frameSent(const QString& type);

private:
    // Tests put a session into a given state without the frames that lead there.
    friend struct ::fvtest::SessionBuilder;
    QCoro::Task<void> connectAttempt(bool automatic, bool held, int generation);
    QCoro::Task<void> onSocketEnd(int generation);
    void onSocketFailed(int generation, const QString& message);
    // Queues `step` on the event chain of `tab`, one of this desk's; a failure goes to the tab.
    void appendToChain(SessionTab& tab, std::function<QCoro::Task<void>()> step);
    QCoro::Task<void> onAuthenticated(Json message);
    QCoro::Task<void> sessionAccepted(SessionTab& tab, Json message);
    QCoro::Task<void> sessionEnded(SessionTab& tab, Json message);
    QCoro::Task<void> errorFrame(SessionTab& tab, Json message);
    void installRemoteInput();
    // The controller's input of `tab`, bound to the tab's session.
    void installControllerInput(SessionTab& tab);
    // The capture channel's report of a stopped capture reaches this desk.
    void installCaptureHandler();
    std::unique_ptr<RequestWaits> m_requestWaits;

    // What a session asks of this desk, through its tab.
    QCoro::Task<Json> callApi(QString method, QString path, std::optional<Json> body);
    QString ownDeviceId() const;
    QStringList localCapabilities() const;
    bool linkOnline() const;
    int linkGeneration() const;
    int linkGraceSeconds() const;
    std::optional<qint64> lastServiceFrameAt() const;
    QString webOrigin() const;
    bool soundAvailable() const;
    QString soundUnavailableReason() const;
    void lockOutUnattended(const QString& deskId, qint64 untilMs);
    std::optional<QString> endStarted(SessionTab& tab, const EndStart& start);
    // The input helper goes with the end of a session of the own tab, which alone hosts.
    std::optional<Closer> inputHelperCloser(const SessionTab& tab);
    // The session of `tab` is gone: the tab lets go of it and the end goes on here.
    QCoro::Task<void> sessionOver(SessionTab& tab, EndOutcome outcome);
    void holdExpired(const QString& sessionId);
    void endConfirmed(const QString& sessionId);
    QCoro::Task<void> expireHold(QString sessionId);
    // The tab whose current session is `sessionId`, none when no tab has it.
    SessionTab* tabOfSession(const QString& sessionId);
    // After `authenticated`: the held session of `tab` resumes with its answer in `message` (or
    // ends), then the status line says where the session stands.
    QCoro::Task<void> resumeHeld(SessionTab& tab, Json message, QStringList claimed);
    void statusWhenOnline(SessionTab& tab);
    QCoro::Task<void> finishEnd(SessionTab& tab, EndOutcome outcome);
    // A new tab: its controller input, its status line.
    void initializeTab(SessionTab& tab);
    // `tab` leaves the list of tabs and lets go of its hold, its request marker and its picture;
    // its unsent end report stays with the desk. The tab itself goes once the event loop is back.
    void dropTab(SessionTab& tab);
    // Sends the end reports closed tabs could not send.
    QCoro::Task<void> resendClosedTabReports();

    // The engine the peer connections are made with: webrtcbin unless the options give another.
    std::shared_ptr<RtcEngine> m_rtcEngine;
    std::shared_ptr<ConsentPrompt> m_consentPrompt;
    // The session tabs, the own tab first: their sessions, status lines, notices, requests and
    // pictures. Declared after what their sessions use, so that they go first.
    std::vector<std::unique_ptr<SessionTab>> m_sessionTabs;
    // The own tab, the first of `m_sessionTabs`.
    SessionTab* m_own = nullptr;
    // Closed tabs, kept until the event loop comes back so that nothing running still uses them.
    std::vector<std::unique_ptr<SessionTab>> m_closedTabs;
    // The end reports of closed tabs that could not be sent yet.
    std::vector<EndReport> m_closedTabReports;
    std::shared_ptr<const DeviceIdentity> m_deviceIdentity;
    QString m_identityError;
    bool m_peerConnections = false;
    std::unique_ptr<HostInput> m_inputs;
    std::unique_ptr<HelperGrants> m_grants;
    std::unique_ptr<files::DeskFiles> m_deskFiles;

    // What the link asks of this desk.
    bool liveSessionTimers() const override { return liveTimersAny(); }
    bool holdsSession() const override { return anyHeld(); }
    bool reconnectBlocked() const override;
    // What the registration asks of this desk.
    QString registrationName() const override { return m_name; }
    QString registrationPlatform() const override { return m_platform; }
    bool canOfferControl() const override { return inputAvailable; }
    bool canOfferSound() const override { return audioGuard && audioGuard->audio; }
    bool canOfferFiles() const override { return m_fileTransfer; }
    bool canOfferChat() const override { return m_chatAndClipboard; }
    bool offersUnattended() const override { return unattendedSupported(); }
    bool registersWithAccount() const override;
    void registrationRenamed(const QString& name) override;
    // What the HTTP API asks of this desk.
    QString apiEndpoint() const override { return endpoint; }
    std::optional<ApiCredential> deviceCredential() const override { return m_identity->credential(); }
    std::optional<ApiCredential> accountCredential() const override { return m_account->credential(); }
    void serviceWantsSignIn() override { signInRequiredByService(); }
    void serviceBlockedDesk(const QString& text) override { blockedByService(text); }
    // A put-off connect goes on once the sign-in no longer blocks it.
    void resumeAfterSignIn();
    // What the account asks of this desk (desk_account.cpp).
    bool accountLinked() const override;
    bool accountOnline() const override { return link().isOnline(); }
    QCoro::Task<void> endSessionForAccount() override;
    void cancelReconnect() override { link().cancelReconnect(); }
    QCoro::Task<void> goOfflineForAccount() override;
    QCoro::Task<void> registerUnderAccount() override { return bindAccount(); }
    void resumePutOffConnect() override { resumeAfterSignIn(); }
    QString accountNotice() const override { return m_own->m_notice; }
    void setAccountNotice(const QString& text) override;
    void wolSignedOut() override;
    void accountDevicesRead(const QList<AccountDevice>& devices, qint64 sinceMs) override;
    QCoro::Task<void> refreshLists() override { return refresh(); }
    void authConfigAnnouncement(const Json& announcement) override;
    void linkFrame(const Json& frame, int generation);
    void unreadableFrame(int generation);
    void attachWakeOnLan();

    std::unique_ptr<ServiceLink> m_link;
    std::unique_ptr<ServiceApi> m_api;
    std::unique_ptr<DeskIdentity> m_identity;
    std::unique_ptr<AccountState> m_account;
    std::vector<std::unique_ptr<Timer>> m_lateReports;
    std::unique_ptr<Timer> m_endReportTimer;

    // ================= The desk-wide state
    // Kept under the names the session code uses.
    bool live = false;
    SecureStore* secrets = nullptr;
    Preferences* preferences = nullptr;
    Clock* clock = nullptr;
    LinkTimings timings;
    std::shared_ptr<InputHelperClient> nativeInput;
    std::shared_ptr<AudioCaptureGuard> audioGuard;
    std::shared_ptr<DeskUpdates> updates;
    QString endpoint;
    // Requests and waits of the controller.
    std::map<QString, RefusalRecord> ownRefusals;
    QStringList refusalIds;
    std::map<QString, qint64> closedRequests;
    std::unique_ptr<Timer> waitTimer;
    // End reports and what the host is told of an ended session.
    std::optional<QString> endReason;
    QString hostNotice;
    std::optional<qint64> hostNoticeAt;
    QStringList confirmedEnds;
    QList<QPair<QString, ForwardedEnd>> forwardedEnds;
    // Media settings.
    bool inputAvailable = false;
    bool relayOnly = false;
    QString qualityPreference = QStringLiteral("auto");
    // Requests seen and declined while the application quits for an update.
    bool m_quittingForUpdate = false;
    QStringList requestsOnQuit;
    QStringList declinedOnQuit;
    std::vector<std::shared_ptr<QuitDecline>> quitDeclines;

    bool m_background = false;
    QString m_platform = QStringLiteral("linux");
    ClientInfo m_clientInfo;
    QMap<QString, QString> m_environment;
    PlatformRules m_rules;
    std::shared_ptr<HttpTransport> m_http;
    std::shared_ptr<WakeOnLan> m_wol;
    bool m_unattendedAvailable = false;
    bool m_fileTransfer = false;
    bool m_chatAndClipboard = false;
    QString m_name;
    bool m_initializing = true;
    DeskLists m_lists{[this] { notifyListeners(); }};
    DeskNotices m_notices;
    QString m_inputStatus = QStringLiteral("Checking local input support");
    // Updating itself (desk_update_actions.cpp).
    void setUpUpdates();
    QCoro::Task<void> runUpdate(bool automatic);
    void updateQuitting(bool flag);
    bool m_autoInstallUpdates = false;
    bool m_maybeAutoUpdating = false;
    std::optional<QString> m_dismissedUpdate;
    std::shared_ptr<ClipboardText> m_clipboard;
    int m_inactivityMinutes = 0;
    Announcements m_announcements;
    std::unique_ptr<Timer> m_announcementTimer;
    std::function<bool(const QString&)> m_authenticatorKeyCheck;
    // Unattended hosting (desk_unattended.cpp).
    std::unique_ptr<UnattendedHosting> m_unattended;
    UnattendedHost* unattendedHost();
    void sessionAuthenticated(SessionTab& tab, const QString& sessionId);
    void unattendedPolicyApplied(bool all, const std::optional<QString>& revoked);
    QCoro::Task<void> loadUnattended();
};

} // namespace fv
