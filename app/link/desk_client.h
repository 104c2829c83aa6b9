#pragma once
// The client object: the whole client state of this desk (the hub) or of one session tab,
// with its link to the service, its registration and account, and the current session.
// Screens listen to `changed` and rebuild. The operations are spread over the source files
// desk_client_*.cpp (link, account, registration, HTTP API, events) and app/session/.
//
// In these files every awaited call is made in a statement of its own and the task awaited
// afterwards (`auto callN = f(...); co_await std::move(callN);`): GCC 12 destroys some
// temporaries of a full-expression that suspends twice (by-value arguments among them).
#include "link/client_info.h"
#include "link/http_transport.h"
#include "link/client_timings.h"
#include "link/neighbours.h"
#include "text/protocol_texts.h"
#include "link/signaling_socket.h"
#include "media/connection_route.h"
#include "media/remote_input_event.h"
#include "media/rtc_types.h"
#include "session/chat_file_state.h"
#include "session/consent_prompt.h"
#include "session/session_record.h"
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

namespace fv {

// The state of the signaling link as the screens show it.
enum class LinkState {
    offline,    // no link and none under way: going online is up to the user
    connecting, // an attempt runs (registration, opening the socket, waiting for `authenticated`),
                // or start-up is about to begin one
    retrying,   // between attempts: a reconnect is scheduled
    online,     // the service answered `authenticated`
};

class Clock;
class ControllerInput;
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
class VideoRenderer;
struct QuitDecline;
struct SecureResult;

using Json = nlohmann::ordered_json;

// Stops a timer and lets it go; safe inside the timer's own timeout.
void cancelTimer(std::unique_ptr<Timer>& timer);

enum class AccountsMode { unknown, off, optional, required };
enum class ApiAuth { device, account, none };
enum class ControllerAuthState { none, pending, passwordRequired, codeRequired, authenticating, authenticated, failed, lockedOut, unsupported };

QString accountsModeText(AccountsMode mode);

struct AccountInfo {
    QString accountId;
    QString email;
    bool operator==(const AccountInfo&) const = default;
};

struct StoredAccount {
    AccountInfo account;
    QString accountToken;
};

struct AuthConfig {
    AccountsMode accountsMode = AccountsMode::off;
    int codeLength = 6;
    int codeTTLSeconds = 600;
};

// A JSON object whose `accountId` and `email` are non-empty strings.
std::optional<AccountInfo> parseAccountInfo(const Json& value);
std::optional<StoredAccount> decodeStoredAccount(const std::optional<QString>& text);
QString encodeStoredAccount(const QString& accountToken, const AccountInfo& account);
QString accountStorageKey(const QString& endpointKey);
AuthConfig parseAuthConfig(const Json& value);
// The endpoint with every trailing "/" removed.
QString endpointKeyOf(const QString& endpoint);

// The endpoint a new client starts with: the build's service origin, trimmed and without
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

struct Identity {
    QString deviceId;
    QString endpoint;
    QString token;
    bool operator==(const Identity&) const = default;
};

struct EndReport {
    QString sessionId;
    QString reason;
};

struct ForwardedEnd {
    int after = 0;
    QString code;
    bool host = false;
    QString label;
    QString shown;
};

struct PeerDisconnect {
    qint64 atMs = 0;
    int generation = 0;
    bool host = false;
    QString hostNotice;
    QString display;
};

struct PartnerAway {
    QString role;
    qint64 sinceMs = 0;
    qint64 untilMs = 0;
};

struct RefusalRecord {
    qint64 atMs = 0;
    OwnRefusal kind = OwnRefusal::none;
};

// Everything a client is made with; each member may be left out.
struct DeskClientOptions {
    std::optional<bool> live;
    bool background = false;
    std::optional<ClientInfo> clientInfo;
    Clock* clock = nullptr;                      // the real clock
    std::optional<QMap<QString, QString>> environment; // the process environment
    PlatformRules rules;
    SecureStore* secrets = nullptr;              // the system keychain
    Preferences* preferences = nullptr;          // the application's preferences
    std::shared_ptr<HttpTransport> http;         // Qt Network on `clock`
    SocketFactory sockets;                       // Qt WebSockets
    std::optional<LinkTimings> timings;          // LinkTimings::standard()
    std::shared_ptr<InputHelperClient> nativeInput; // farolivent-input beside this program, on `clock`
    std::shared_ptr<AudioCaptureGuard> audioGuard;
    std::shared_ptr<WakeOnLan> wol;
    std::shared_ptr<UpdateService> updates;
    QString hostName;                            // the computer's host name
    std::shared_ptr<RtcEngine> rtcEngine;        // webrtcbin, its liveness on `clock`
};

class DeskClient : public QObject {
    Q_OBJECT
public:
    explicit DeskClient(DeskClientOptions options = {}, QObject* parent = nullptr);
    ~DeskClient() override;

    // ---- Change notification
    void notifyListeners();

    // ---- Construction inputs
    bool live = false;
    bool background = false;
    QString platform = QStringLiteral("linux");
    ClientInfo clientInfo;
    SecureStore* secrets = nullptr;
    Preferences* preferences = nullptr;
    Clock* clock = nullptr;
    QMap<QString, QString> environment;
    PlatformRules rules;
    LinkTimings timings;
    std::shared_ptr<HttpTransport> http;
    SocketFactory socketFactory;
    // The client of the input helper process (its exit is bound to `_helperExited`).
    std::shared_ptr<InputHelperClient> nativeInput;
    std::shared_ptr<AudioCaptureGuard> audioGuard;
    std::shared_ptr<WakeOnLan> wol;
    std::shared_ptr<UpdateService> updates;
    // Whether unattended access may be offered; off in the shipped build.
    bool unattendedAvailable = false;
    static QString unattendedUnavailableReason();
    bool unattendedSupported() const;

    // ---- Service link
    QString endpoint;
    QString name;
    QString publicId;
    QString deviceId;
    QString token;
    // The endpoint key `token` was issued by: the token is only ever sent there.
    std::optional<QString> tokenEndpoint;
    QString display = QStringLiteral("Offline");
    QString notice;
    bool isOnline = false;
    bool isConnecting = false;
    bool initializing = true;
    // Start-up has read the preferences and will go online once it has finished.
    bool startupConnect = false;
    bool automaticConnect = false;
    bool everOnline = false;
    bool replaced = false;
    bool offline = false;
    bool offlineChosen = false;
    QString linkError;
    int linkGeneration = 0;
    SignalingSocket* socket = nullptr; // owned through m_socket
    std::optional<qint64> lastIncoming; // ms since the epoch
    std::unique_ptr<Timer> watchdogTimer;
    std::unique_ptr<Timer> heartbeatTimer;
    int heartbeatTicks = 0;
    std::optional<qint64> heartbeatPeriodInUse;
    std::unique_ptr<Timer> reconnectTimer;
    int reconnectAttempts = 0;
    QStringList serviceFeatures;
    int linkGraceSeconds = 0;
    std::optional<bool> relayAvailable;
    bool resumeClaimed = false;
    QStringList resumeIds;
    std::optional<QString> savedPublicId;
    std::optional<QString> savedPublicIdEndpoint;
    QString _blockedNotice;
    std::optional<QString> _blockedEndpoint;

    // ---- Hold across a service outage
    std::optional<QString> heldSessionId;
    std::unique_ptr<Timer> holdTimer;
    std::optional<qint64> holdDeadline;
    bool serviceRestarting = false;
    int holdAttempts = 0;
    std::optional<qint64> reconnectedAt;
    std::unique_ptr<Timer> holdTicker;
    QString lastTickLine;

    // ---- Registration and keyring
    bool unattendedAdvertised = false;
    std::optional<QString> registeredName;
    std::optional<QStringList> registeredCapabilities;
    bool registeredWithAccount = false;
    bool reRegistered = false;
    bool otherAccountReset = false;
    std::optional<Identity> identityToKeep;
    std::optional<Identity> keptIdentity;
    int keychainWaits = 0;

    // ---- Accounts and sign-in
    AccountsMode _accountsMode = AccountsMode::unknown;
    std::optional<QString> accountsModeEndpoint;
    int codeLength = 6;
    int codeTtlSeconds = 600;
    QString accountToken;
    std::optional<AccountInfo> _account;
    std::optional<QString> accountEndpoint;
    Json _accountDevices = Json::array();
    QString accountDevicesError;
    bool signInRequired = false;
    bool signInSkipped = false;
    QString signInError;
    bool resumeAfterSignIn = false;
    bool signingOut = false;
    QString signInEmail;
    QString webOriginSetting;

    // ---- Lists fetched from the service
    Json addressBook = Json::array();
    Json sessionHistory = Json::array();
    std::optional<qint64> addressBookAt;
    int historyGeneration = 0;
    Json missed = Json::array();
    QStringList dismissedAnnouncements;

    // ---- The current session
    // Read and checked where the service sent it (`SessionState::fromService`).
    std::optional<SessionState> currentSession;
    std::optional<SessionRecord> sessionRecord;
    bool ending = false;
    std::optional<QString> endReason;
    QString hostNotice;
    std::optional<qint64> hostNoticeAt;
    std::optional<EndReport> savedEndReport;
    QStringList confirmedEnds;
    QList<QPair<QString, ForwardedEnd>> forwardedEnds;
    std::optional<PeerDisconnect> lastPeerDisconnect;
    std::unique_ptr<Timer> peerInterruptTimer;
    bool peerConnected = false;
    std::optional<PartnerAway> partnerAway;
    bool partnerLinkLost = false;
    std::optional<qint64> partnerLinkLostAt;
    bool permissionsUnsynced = false;
    std::map<QString, qint64> authenticatedSent;
    std::optional<QStringList> offeredCapabilities;
    bool hadControl = false;
    std::optional<qint64> requestExpiresAt;
    std::unique_ptr<Timer> requestTimer;
    std::optional<QString> noticeSessionId;
    bool policyReadFailed = false;

    // ---- Requests and waits of the controller
    bool requesting = false;
    QString targetDeskId;
    std::optional<qint64> requestedAt;
    bool requestUnattended = false;
    std::optional<QString> requestAction;
    std::optional<QString> pendingRequestId;
    std::optional<QString> ownRequestId;
    std::unique_ptr<Timer> ownRequestTimer;
    std::map<QString, RefusalRecord> ownRefusals;
    QStringList refusalIds;
    std::map<QString, qint64> closedRequests;

    // ---- Controller side of unattended access (the parts the end of a session touches)
    ControllerAuthState authState = ControllerAuthState::none;
    QString authMessage;

    // ---- The controller's last input the host saw (ms since the epoch)
    std::optional<qint64> lastActivityAt;

    // ---- Session tabs
    QPointer<DeskClient> hub;
    QList<DeskClient*> tabs;
    QStringList ownRequestIds;
    QStringList ownSessionIds;

    // ---- Media and input (what subsystems 1 and 2 read)
    bool inputAvailable = false;
    QString inputStatus = QStringLiteral("Checking local input support");
    bool relayOnly = false;
    QString qualityMode = QStringLiteral("auto");
    QString qualityPreference = QStringLiteral("auto");
    bool autoInstallUpdates = false;
    std::optional<QString> dismissedUpdate;

    // ---- Notices
    QString lastNotified;
    int notifyCount = 0;
    std::optional<qint64> lastNotifiedAt;
    QString localNote;
    int localNoteCount = 0;

    // ---- Chat and file offers as the screens read them (written by the chat and file layer)
    int unreadChat = 0;
    bool chatVisible = false; // the chat panel of this client is on screen
    // Entries are shared so that a screen can tell one message from an equal later one.
    QList<std::shared_ptr<const ChatEntry>> chatLog;
    std::optional<IncomingFile> incomingFile;
    bool savingFile = false;
    int savedCount = 0;
    std::optional<FileLogEntry> lastSaved;
    // A file offer waits for an answer: it exists, is not accepted and is not being saved.
    bool offerWaiting() const { return incomingFile && !incomingFile->accepted && !savingFile; }

    // ---- The picture: the host's own capture, or the stream received by the controller.
    std::unique_ptr<VideoRenderer> renderer;

    // ---- Hooks: the session's media, filled by the media layer. Each gets this client.
    std::function<QCoro::Task<void>(DeskClient&)> startPeer;
    std::function<QCoro::Task<void>(DeskClient&, Json)> signalHook;
    // Replaces the built-in intake of "session.requested" (`_sessionRequested`) when set.
    std::function<QCoro::Task<void>(DeskClient&, Json)> sessionRequestedHook;
    // Closers of the session's native resources, taken by `end` (each gets at most 3 s).
    std::function<std::vector<std::function<QCoro::Task<void>()>>(DeskClient&)> sessionClosers;

    // ================= HTTP API (desk_client_api.cpp)
    QCoro::Task<Json> _api(QString method, QString path, std::optional<Json> body = std::nullopt,
                           ApiAuth auth = ApiAuth::device);
    QCoro::Task<Json> api(QString method, QString path, std::optional<Json> body = std::nullopt);
    QCoro::Task<void> refresh();
    QString blockedNotice() const;
    bool deviceBlocked() const { return !blockedNotice().isEmpty(); }
    void _blocked(const QString& text);
    void _signInRequired(bool disconnectNow = true);
    QString endpointKey() const { return endpointKeyOf(endpoint); }
    // The client whose link and credentials the requests of this client use.
    DeskClient& target() { return hub ? *hub : *this; }
    const DeskClient& target() const { return hub ? *hub : *this; }

    // ================= Account (desk_client_account.cpp)
    AccountsMode accountsMode() const;
    bool accountsOn() const;
    bool signedIn() const;
    std::optional<AccountInfo> account() const;
    bool signInBlocking() const;
    bool showSignIn() const;
    bool canSkipSignIn() const;
    void skipSignIn();
    void requestSignIn();
    QCoro::Task<AccountsMode> loadAuthConfig();
    QCoro::Task<void> loadAccount();
    QCoro::Task<void> _loadStoredAccount();
    void _resumeAfterSignIn();
    QCoro::Task<void> _forgetAccount();

    // ================= Registration and keyring (desk_client_registration.cpp)
    QCoro::Task<SecureResult> _keyring(std::function<QCoro::Task<SecureResult>()> action);
    QCoro::Task<void> _checkKeyring();
    QCoro::Task<Json> _register();
    QCoro::Task<void> _keepIdentity(QString deviceId, QString token);
    QCoro::Task<void> _forgetIdentity();
    QCoro::Task<void> _bindAccount();
    QCoro::Task<void> _reRegister();
    bool _detailsChanged() const;
    bool _registrationStale() const;
    void _setAdvertised(bool value);
    QStringList localCapabilities() const;
    ApiAuth _registerAuth() const;
    void _registered(const QString& name, const QStringList& capabilities, ApiAuth auth);
    QCoro::Task<Json> _postRegister(Json body, ApiAuth auth);
    QCoro::Task<void> _deleteWolOf(QString deviceToken, std::optional<QString> deviceId);

    // ================= Signaling link (desk_client_link.cpp)
    QCoro::Task<void> connect(bool automatic = false);
    void send(const Json& frame);
    QCoro::Task<void> _replaced();
    // Clears the own-request marker (`ownRequestId` and its timer).
    void _ownRequestSeen(const std::optional<QString>& id = std::nullopt);
    // A tab follows its hub's loss of the link.
    void _hubLost(std::optional<int> closeCode, bool mayHold, bool wasOnline);
    void _closeSocket(std::unique_ptr<SignalingSocket> socket);

    // ================= Heartbeat, watchdog and reconnect (desk_client_timers.cpp)
    qint64 heartbeatPeriod() const;
    qint64 watchdogLimit() const;
    bool _graceOffered() const;
    bool _liveTimers() const;
    bool _liveTimersAny() const;
    void _armHeartbeat();
    void _armWatchdog();
    void _scheduleReconnect();

    // ================= Disconnect and going offline (desk_client_offline.cpp)
    QCoro::Task<void> disconnect(QString text, bool reconnect = true, std::optional<int> closeCode = std::nullopt);
    QCoro::Task<void> goOffline(bool remember = true);
    QCoro::Task<void> useItHere();
    bool reconnectingByItself() const;
    // The one state of the link that every text about it reads.
    LinkState linkState() const;
    // A session is held through an outage by this client or one of its tabs.
    bool _anyHeld() const;
    QStringList _heldSessions() const;
    bool _canHold(std::optional<int> closeCode) const;

    // ================= Service events (desk_client_events.cpp)
    void _intake(const std::optional<QString>& text, int generation);
    DeskClient* _satelliteFor(const Json& message) const;
    QCoro::Task<void> _event(Json message);
    QCoro::Task<void> _eventFailed(std::exception_ptr error);
    QString _readableError(std::exception_ptr error) const;
    // Completes when everything queued on the event chain so far has been handled, or after
    // `limitMs`.
    QCoro::Task<void> _eventChainSettled(qint64 limitMs);

    // ================= Start-up (desk_client_init.cpp)
    QCoro::Task<void> initialize(QStringList launchArguments = {});

    // ================= Session model (session/session_model.cpp)
    bool host() const;
    bool pending() const;
    bool active() const;
    QStringList capabilities() const;
    qint64 epoch() const;
    bool sessionUnattended() const;
    bool hostAuthorized() const;
    bool awaitingAuth() const;
    bool canChat() const;
    bool canControl() const;
    QString peerName() const;
    std::optional<QString> _peerRawName() const;
    std::optional<QString> _viewerRole() const;
    QString ownStopCode() const;
    std::optional<QString> currentSessionId() const;
    void _noteControl();
    QCoro::Task<void> _tampered();
    bool _answersAuthenticated(const Json& message);

    // ================= Ending a session (session/session_end.cpp)
    struct EndOptions {
        std::optional<QString> display;
        std::optional<QString> endedBy;
        bool fromPeer = false;
        std::optional<QString> peerEndedBy;
        bool remote = false;
    };
    QCoro::Task<void> end(QString reason, EndOptions options);
    QCoro::Task<void> end(QString reason) { return end(std::move(reason), EndOptions{}); }
    QCoro::Task<void> _reportEnd(QString sessionId, QString reason, bool retry);
    QCoro::Task<void> _resendEndReport();
    QCoro::Task<void> _confirmForwardedEnds(int generation);
    void _refusalsFromHistory();
    void _noteRefusal(const QString& sessionId, const QString& hostDeskId, OwnRefusal kind, qint64 atMs);
    OwnRefusal ownRefusal(const QString& deskId) const;
    void setHostNotice(const QString& text);
    void _localNotify(const QString& text);
    void _clearSessionExtras();
    void _clearHold();
    // Waits until the running end has attempted its end report (at once when none runs).
    QCoro::Task<void> endReported();
    // The status line of a session that runs.
    QString _connectedStatus() const;

    // ================= Control channel (session/control_channel.cpp)
    using ControlHandler = std::function<QCoro::Task<void>(DeskClient&, Json)>;
    // The handlers of the control message kinds, by `type`; later parts add theirs.
    std::map<QString, ControlHandler> controlHandlers;
    std::shared_ptr<RtcDataChannel> controlChannel;
    // The session the control channel was taken for; messages for any other are dropped.
    std::optional<QString> controlSessionId;
    bool peerKeyCapable = false;
    void takeControlChannel(std::shared_ptr<RtcDataChannel> channel);
    void closeControlChannel();
    bool controlOpen() const;
    // Sends on the control channel; dropped while the channel is missing or not open.
    void sendControl(const Json& message);
    void _controlFrame(const QString& sessionId, bool binary, const QByteArray& data);
    QCoro::Task<void> receiveControl(Json message, QString sessionId);

    // ================= Permissions and epochs (session/permissions.cpp)
    QCoro::Task<void> _applyPermissions(Json capabilities, Json epoch);
    void _afterNarrowing(const QStringList& previous, bool announce);
    void _narrowLocally(const QStringList& remove);
    QCoro::Task<void> _postPermissions(QString sessionId, QStringList capabilities, bool narrowing);
    // Posts the host's list again when a narrowing has not reached the service yet.
    QCoro::Task<void> _resyncPermissions();
    void _refuseWideningWhileHolding() const;
    QCoro::Task<void> setPermission(QString capability, bool allow, std::optional<QString> sessionId = std::nullopt);
    QCoro::Task<void> setControl(bool allow);
    bool canOfferClipboard() const;
    void _receivePermission(const Json& message);

    // ================= Requesting a session (session/session_request.cpp)
    // The waits before each desk may be asked again; `waitTimer` runs until the next ends.
    RequestWaits& requestWaits() { return *m_requestWaits; }
    const RequestWaits& requestWaits() const { return *m_requestWaits; }
    std::unique_ptr<Timer> waitTimer;
    QCoro::Task<void> request(QString deskId, bool unattended = false);
    // The remaining wait in ms before `deskId` may be asked again, or none.
    std::optional<qint64> waitFor(const QString& deskId, bool unattended = false) const;
    std::optional<QString> deskName(const QString& deskId) const;
    void _pruneWaits();
    void _scheduleWaitExpiry();
    void _cancelRequest(const QString& sessionId);
    bool _cancelClosedRequest(const Json& frame);

    // ================= Answering a request (session/session_answer.cpp)
    // The host's request prompt; without one an attended request waits for its timer.
    std::shared_ptr<ConsentPrompt> consentPrompt;
    std::optional<QString> captureStream; // the id of the host's capture in LocalStreams
    std::optional<QString> sharedDisplayId;
    // Set through `chooseShare`.
    bool controllableShare = false;
    std::optional<QString> controlDisplayId;
    // The host shares a screen (of `screens`) or a window; `displayId` is the display the
    // input helper drives for that screen, when it named one. Returns whether the share can
    // be controlled.
    bool chooseShare(bool screen, int screens, std::optional<QString> displayId);
    QCoro::Task<void> _sessionRequested(Json message);
    QCoro::Task<void> consent(bool accept, std::optional<QString> sessionId = std::nullopt,
                              std::optional<ConsentChoice> choice = std::nullopt,
                              std::optional<QString> displayId = std::nullopt);
    QCoro::Task<void> _declineQuietly(QString sessionId);
    void _dropPendingCapture();
    QCoro::Task<void> _consentUnattended();
    bool _updateRequired() const;

    // ================= Requests while quitting, waits, input consent and summaries
    //                   (session/quit_declines.cpp, session/session_request.cpp,
    //                    session/session_answer.cpp, session/session_summaries.cpp)
    // Set while the application quits to finish an update (`quitForUpdate`).
    bool _quittingForUpdate = false;
    QStringList requestsOnQuit;
    QStringList declinedOnQuit;
    std::vector<std::shared_ptr<QuitDecline>> quitDeclines;
    bool quitting() const { return _quittingForUpdate || (hub && hub->_quittingForUpdate); }
    // The quit for an update: declines the requests seen so far, then waits 300 ms and at most
    // 2 s more for the declines. The caller then closes the sessions and exits.
    QCoro::Task<void> quitForUpdate();
    bool _requestOnQuit(const Json& frame);
    void _declineOnQuit(const QString& sessionId);
    // Now plus `waitFor`, in ms since the epoch.
    std::optional<qint64> waitUntil(const QString& deskId, bool unattended = false) const;
    std::optional<QString> waitText(const QString& deskId, std::optional<qint64> waitMs = std::nullopt,
                                    bool unattended = false) const;
    bool waitIsLockout(const QString& deskId, bool unattended = false) const;
    // The peer's name and, when known, the host's formatted desk ID in brackets.
    QString requestTarget() const;
    QStringList hostPermissionChoices() const;
    QString controllerStatusLine() const;

    // ================= Remote input (session/remote_input.cpp)
    // The gate (`inputGate`) and the control-channel counter (`_controlSeq`) are the peer
    // connection's below; input draws its numbers from the same counter as the heartbeats.
    std::unique_ptr<HostInput> _inputs;       // the host's "input" handling and its queue
    std::unique_ptr<HelperGrants> _grants;    // the helper's grants, one operation at a time
    std::unique_ptr<ControllerInput> _input;  // the controller's numbered input and typing
    // Controller: one input event now (or behind text still being typed), typed text, and
    // stopping it.
    void sendInput(const Json& event);
    void typeText(const QString& text);
    void stopTyping();
    void releaseKeys();
    bool typing() const;
    QString typingStatus() const;
    // Host: remote control runs in this session; the own-window mark; pauses for prompts.
    bool remoteControlLive() const;
    bool inputBlockedRecently() const;
    bool remoteInputPaused() const;
    QCoro::Task<void> pauseRemoteInputWhile(std::function<QCoro::Task<void>()> action,
                                            std::optional<QString> sessionId = std::nullopt);
    void hostWindowChanged(bool focused, bool pointerInside);
    QCoro::Task<void> ensurePortalConsent();
    QCoro::Task<std::optional<QString>> controlTargetFor(QString displayId);
    std::optional<QString> portalHint() const;
    QString _helperFailure(std::exception_ptr error) const;
    QCoro::Task<void> _stopRemoteControl(QString why);
    // A transient notice; the same text again within 3 s is dropped.
    void _notify(const QString& text);
    void _installRemoteInput();
    void _inputSessionAccepted();
    void _inputSessionEnded();
    void _inputAfterPermissions();
    QCoro::Task<void> _hostInputMessage(Json message);
    QCoro::Task<void> _hostHeartbeat(Json message);
    void _inputBlockedReceived(const Json& message);
    // Host: the helper's failure of a session request, ignored or turning control off.
    QCoro::Task<void> _helperRequestFailed(std::exception_ptr failure, QString sessionId);
    // Host: a probed helper that takes control, and the capabilities left to grant.
    QCoro::Task<QStringList> _controlForConsent(QStringList grant);
    QCoro::Task<void> _helperReadyForControl();

    // ================= The session's peer connection (media/session_peer.cpp, media/peer_signal.cpp)
    // The engine the connection is made with; every live client uses webrtcbin, tests may
    // give an in-memory one.
    std::shared_ptr<RtcEngine> rtcEngine;
    std::shared_ptr<RtcPeerConnection> _peer;
    std::shared_ptr<RtcDataChannel> filesChannel;
    bool _remoteDescriptionSet = false;
    std::vector<RtcIceCandidate> _pendingCandidates;
    std::shared_ptr<MediaStream> _unattendedStream;
    std::shared_ptr<MediaStream> _remoteStream;
    // While the connection is disconnected `peerInterruptTimer` runs (the 10 s grace), and
    // `peerConnected` tells that it was connected once in this session.
    std::optional<ConnectionRoute> _route;
    std::unique_ptr<Timer> _routeTimer;
    std::unique_ptr<Timer> _controlHeartbeatTimer;
    // The last sequence number sent on the control channel; never reset.
    qint64 _controlSeq = 0;
    // The session input gate: admits the controller's input under the current epoch.
    InputGate inputGate;
    QCoro::Task<void> _startPeer();
    QCoro::Task<void> _signal(Json message);
    void _channel(std::shared_ptr<RtcDataChannel> channel);
    void peerStateChanged(RtcPeerConnectionState state);
    void controlHeartbeat();
    QCoro::Task<void> _refreshRoute(std::shared_ptr<RtcPeerConnection> peer);
    QCoro::Task<void> _keepFullResolution(std::shared_ptr<RtcPeerConnection> peer);
    void _prepareSendOnly();
    void _resetMedia();
    void setRelayOnly(bool value);
    // Takes the session's peer, files channel and streams out of the client and gives their
    // closers (the default of `sessionClosers`).
    std::vector<std::function<QCoro::Task<void>()>> _peerClosers();

    // ---- Secure-store keys
    QString identityKey() const { return QStringLiteral("identity:") + endpoint; }

Q_SIGNALS:
    // notifyListeners
    void changed();
    // Every frame written on the signaling socket (for the shell's diagnostics and tests).
    void frameSent(const QString& type);

private:
    QCoro::Task<void> _connectAttempt(bool automatic, bool held, int generation);
    QCoro::Task<void> _onSocketEnd(int generation);
    void _onSocketFailed(int generation, const QString& message);
    void _appendToChain(DeskClient* owner, std::function<QCoro::Task<void>()> step);
    QCoro::Task<void> _authenticated(Json message);
    QCoro::Task<void> _sessionAccepted(Json message);
    QCoro::Task<void> _sessionEnded(Json message);
    QCoro::Task<void> _errorFrame(Json message);
    void _sessionPeer(const Json& message);
    QCoro::Task<SecureResult> _keyringWait(std::function<QCoro::Task<SecureResult>()> call);
    QCoro::Task<Json> _registerWith(Json identity, const QString& name, const QStringList& capabilities, bool unattended);
    Json _registerBody(const QString& name, const QStringList& capabilities, bool unattended,
                       const std::optional<QString>& deviceId, const std::optional<QString>& token) const;
    // The session's peer connection.
    void _setUpPeer(std::shared_ptr<RtcEngine> engine);
    void _disposePeer();
    bool _peerCurrent(const std::optional<QString>& sessionId, const RtcPeerConnection* peer) const;
    void _firstConnection();
    void _localCandidate(const RtcIceCandidate& candidate);
    void _remoteTrack(const RtcTrackEvent& event);
    qint64 _nextControlSeq();
    std::unique_ptr<RequestWaits> m_requestWaits;

    std::unique_ptr<SignalingSocket> m_socket;
    std::unique_ptr<OrderedQueue> m_eventChain;
    std::unique_ptr<QObject> m_endDone; // emits destroyed() when the end report was attempted
    std::vector<std::unique_ptr<Timer>> m_lateReports;
    std::unique_ptr<Timer> m_endReportTimer;
};

} // namespace fv
