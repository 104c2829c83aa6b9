#pragma once
// One session tab of a desk: its current `Session` and what outlives a session there. The
// status line and the notice stay after the session ends, and so do the desk last asked for and
// how, the request in flight and the picture, so that an ended tab can show what happened and
// connect again. The desk owns its tabs and works on them; the screens read a tab's session
// through the tab's public face and reach what is desk-wide through `desk`.
//
// The tab is its session's `SessionLink`: it answers what belongs to the tab (the picture, the
// status line, the request and the controller's sign-in) itself, passes what is desk-wide (the
// service, the engines, input, the records of ends) to its desk, and hands the operations that
// concern this tab's session (its end, its hold, its notice) to the desk with itself named.
#include "session/session_link.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace fvtest {
struct SessionBuilder;
}

namespace fv {

class ControllerInput;
class HelperGrants;
class HostInput;
class InputHelperClient;
class Desk;
class OrderedQueue;
class Session;
class Timer;
class VideoRenderer;
struct DeskStateAccess;

// An end report the service did not take; it is sent again once the link is back.
struct EndReport {
    QString sessionId;
    QString reason;
};

// A session that ended because its partner went away while the link was up, and what the end
// showed: a replacement of the link soon after tells the user the end was this computer's.
struct PeerDisconnect {
    qint64 atMs = 0;
    int generation = 0;
    bool host = false;
    QString hostNotice;
    QString display;
};

class SessionTab final : public SessionLink {
public:
    explicit SessionTab(Desk& owner);
    ~SessionTab() override;
    SessionTab(const SessionTab&) = delete;
    SessionTab& operator=(const SessionTab&) = delete;

    // The desk the tab belongs to: the link, the account, the identity, the lists, the waits,
    // unattended hosting, the desk's files and everything else shared by all its tabs.
    Desk& desk;

    // ---- The current session: none until a request is taken in, gone once its end has run
    Session* session() { return m_session.get(); }
    const Session* session() const { return m_session.get(); }
    std::optional<QString> currentSessionId() const;
    // The partner's name as shown ("Host" without a session).
    QString peerName() const;
    bool pending() const;
    bool host() const;
    bool active() const;
    // The session ends, or an end without a session runs.
    bool ending() const;
    bool canControl() const;
    // The picture: the host's own capture, or the stream the controller receives.
    VideoRenderer& renderer() { return *m_renderer; }
    const VideoRenderer& renderer() const { return *m_renderer; }

    // ---- The status line and the notice of this tab
    const QString& statusText() const { return m_statusText; }
    const QString& noticeText() const { return m_notice; }
    // The session the current notice is about; none when it is about no session.
    const std::optional<QString>& noticeSession() const { return m_noticeSessionId; }
    // The user closed the notice banner.
    void dismissNotice();

    // ---- The controller's request in this tab
    bool isRequesting() const { return m_requesting; }
    // The desk the last request went to, and whether it asked for unattended access.
    const QString& requestedDeskId() const { return m_lastTarget; }
    bool requestedUnattended() const { return m_lastUnattended; }
    // What the user may do about the last refused request ("update"), none when nothing.
    const std::optional<QString>& requestFollowUp() const { return m_requestAction; }
    const std::optional<QString>& pendingRequest() const { return m_pendingRequestId; }
    // Asks for a session with `deskId` in this tab.
    QCoro::Task<void> request(QString deskId, bool unattended = false);

    // ---- Ending
    // Ends this tab's session (or, without one, shows the end the options describe).
    QCoro::Task<void> end(QString reason, EndOptions options);
    QCoro::Task<void> end(QString reason);
    // The reason this tab's session ends with when the user stops it.
    QString ownStopCode() const;
    // The end report of this tab's last session that could not be sent yet.
    const std::optional<EndReport>& unsentEndReport() const { return m_savedEndReport; }

    // The tab's title: the partner's cleaned name, else its formatted desk ID (or the desk
    // asked for), else "New session".
    QString tabLabel() const;

    // ---- Quality: this session's mode, and the controller's choice (kept for the next ones)
    const QString& currentQualityMode() const { return m_qualityMode; }
    void setQualityMode(const QString& mode);

    // ---- The controller's input: one event now (or behind text still being typed), typed
    // text, and stopping it.
    void sendInput(const nlohmann::ordered_json& event);
    void typeText(const QString& text);
    void stopTyping();
    void releaseKeys();
    bool typing() const;
    QString typingStatus() const;

    // ---- The controller's side of unattended access
    ControllerAuthState controllerAuthState() const override { return m_authState; }
    QString controllerAuthMessage() const override { return m_authMessage; }
    // The host of this tab's session asks for its unattended password (code) now, and when it
    // asked: the 30 s the prompt counts down to.
    bool passwordRequested() const;
    bool codeRequested() const;
    std::optional<qint64> passwordDeadline() const;
    std::optional<qint64> codeDeadline() const;
    // The prompts' answers; a StateError with the sentence to show when they cannot go.
    void submitPassword(const QString& password);
    void submitCode(const QString& code);

private:
    // The desk works on its tabs; the tests' builders put a tab into a state.
    friend class Desk;
    friend struct DeskStateAccess;
    friend struct ::fvtest::SessionBuilder;

    // The picture. Declared before the session, which draws into it, so that it goes last.
    std::unique_ptr<VideoRenderer> m_renderer;
    // An opened tab only controls: the host-side input parts its session's code reaches are
    // idle ones of its own, so that they never touch the input of the session the desk hosts.
    // None for the own tab, which uses the desk's.
    std::shared_ptr<InputHelperClient> m_idleHelper;
    std::unique_ptr<HostInput> m_idleInput;
    std::unique_ptr<HelperGrants> m_idleGrants;
    // The current session; it goes once its end has run.
    std::unique_ptr<Session> m_session;
    // An end without a session runs.
    bool m_ending = false;
    QString m_statusText = QStringLiteral("Offline");
    QString m_notice;
    // The session the notice is about.
    std::optional<QString> m_noticeSessionId;
    // The request of the controller: in flight, the desk it went to and how, the service's
    // request id until its session arrives, and what the user may do after a refusal.
    bool m_requesting = false;
    QString m_lastTarget;
    bool m_lastUnattended = false;
    std::optional<qint64> m_requestedAt;
    std::optional<QString> m_pendingRequestId;
    std::optional<QString> m_requestAction;
    // The requests this tab made and the sessions it took: the service's events about them
    // are this tab's.
    QStringList m_ownRequestIds;
    QStringList m_ownSessionIds;
    // The own request the service has not answered yet, and the timer that gives up on it.
    std::optional<QString> m_ownRequestId;
    std::unique_ptr<Timer> m_ownRequestTimer;
    // The controller's side of unattended access.
    ControllerAuthState m_authState = ControllerAuthState::none;
    QString m_authMessage;
    // The quality mode of this tab's session, taken from the desk's preference at each request.
    QString m_qualityMode = QStringLiteral("auto");
    // The controller's numbered input and paced typing for this tab's session.
    std::unique_ptr<ControllerInput> m_input;
    // The service events of this tab, handled strictly one after another.
    std::unique_ptr<OrderedQueue> m_eventChain;
    // When a `session.authenticated` went out, per session: the service's error answer to it
    // within `LinkTimings::authenticatedAnswer` is dropped once.
    std::map<QString, qint64> m_authenticatedSent;
    // The end report of this tab's last session that could not be sent yet.
    std::optional<EndReport> m_savedEndReport;
    // The last session's end by a partner that went away.
    std::optional<PeerDisconnect> m_lastPeerDisconnect;
    // Emits destroyed() once the running end has attempted its end report.
    std::unique_ptr<QObject> m_endDone;

    // ---- SessionLink: the service and the desk
    void sendFrame(const nlohmann::ordered_json& frame) override;
    QCoro::Task<nlohmann::ordered_json> callApi(QString method, QString path,
                                                std::optional<nlohmann::ordered_json> body) override;
    QString ownDeviceId() const override;
    QStringList localCapabilities() const override;
    bool linkOnline() const override;
    int linkGeneration() const override;
    int linkGraceSeconds() const override;
    std::optional<qint64> lastServiceFrameAt() const override;
    QString linkEndpoint() const override;
    QString webOrigin() const override;
    void armLinkWatchdog() override;
    Clock& deskClock() const override;
    const LinkTimings& linkTimings() const override;
    RtcEngine& peerEngine() override;
    VideoRenderer& pictureRenderer() override { return *m_renderer; }
    InputHelperClient& helperClient() override;
    HostInput& hostInput() override;
    HelperGrants& helperGrants() override;
    ControllerInput& controllerInput() override;
    bool nativeInputAvailable() const override;
    bool soundAvailable() const override;
    QString soundUnavailableReason() const override;
    QString sessionQualityMode() const override;
    bool relayOnlyChosen() const override;
    bool updateRequired() const override;
    bool peerConnections() const override;
    ConsentPrompt* requestPrompt() const override;
    files::DeskFiles& deskFiles() override;
    void setControllerAuth(ControllerAuthState state, const QString& message) override;
    std::shared_ptr<const DeviceIdentity> deviceIdentity() const override;
    bool unattendedRequested() const override { return m_lastUnattended; }
    QString requestTargetId() const override { return m_lastTarget; }
    void lockOutUnattended(const QString& deskId, qint64 untilMs) override;
    ClipboardText* systemClipboard() override;
    int inactivityMinutes() const override;
    bool holdsAuthenticatorKey(const QString& text) const override;
    UnattendedHost* unattendedHost() override;
    void sessionAuthenticated(const QString& sessionId) override;
    QString statusLine() const override { return m_statusText; }
    void setStatusLine(const QString& text) override { m_statusText = text; }
    void sessionNotice(const QString& text, const std::optional<QString>& sessionId) override;
    void notify(const QString& text) override;
    void localNotify(const QString& text) override;
    std::optional<QString> endStarted(const EndStart& start) override;
    std::optional<Closer> inputHelperCloser() override;
    void endReportAttempted() override;
    void saveEndReport(const QString& sessionId, const QString& reason) override;
    QCoro::Task<void> sessionOver(EndOutcome outcome) override;
    void holdExpired(const QString& sessionId) override;
    void endConfirmed(const QString& sessionId) override;
};

} // namespace fv
