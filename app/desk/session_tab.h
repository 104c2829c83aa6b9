#pragma once
// One session tab of a desk: its current `Session` and what outlives a session there. The
// status line and the notice stay after the session ends, and so do the desk last asked for and
// how, the request in flight and the picture, so that an ended tab can show what happened and
// connect again. The desk owns its tabs and works on them; the screens read them through it.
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

namespace fv {

class ControllerInput;
class Desk;
class OrderedQueue;
class Session;
class Timer;
class VideoRenderer;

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

struct SessionTab final : SessionLink {
    explicit SessionTab(Desk& owner);
    ~SessionTab() override;
    SessionTab(const SessionTab&) = delete;
    SessionTab& operator=(const SessionTab&) = delete;

    // The desk the tab belongs to.
    Desk& desk;
    // The picture: the host's own capture, or the stream the controller receives. Declared
    // before the session, which draws into it, so that it goes last.
    std::unique_ptr<VideoRenderer> renderer;
    // The current session; it goes once its end has run.
    std::unique_ptr<Session> session;
    // An end without a session runs.
    bool ending = false;
    QString statusText = QStringLiteral("Offline");
    QString notice;
    // The session the notice is about.
    std::optional<QString> noticeSessionId;
    // The request of the controller: in flight, the desk it went to and how, the service's
    // request id until its session arrives, and what the user may do after a refusal.
    bool requesting = false;
    QString lastTarget;
    bool lastUnattended = false;
    std::optional<qint64> requestedAt;
    std::optional<QString> pendingRequestId;
    std::optional<QString> requestAction;
    // The requests this tab made and the sessions it took: the service's events about them
    // are this tab's.
    QStringList ownRequestIds;
    QStringList ownSessionIds;
    // The own request the service has not answered yet, and the timer that gives up on it.
    std::optional<QString> ownRequestId;
    std::unique_ptr<Timer> ownRequestTimer;
    // The controller's side of unattended access.
    ControllerAuthState authState = ControllerAuthState::none;
    QString authMessage;
    // The quality mode of this tab's session, taken from the desk's preference at each request.
    QString qualityMode = QStringLiteral("auto");
    // The controller's numbered input and paced typing for this tab's session.
    std::unique_ptr<ControllerInput> input;
    // The service events of this tab, handled strictly one after another.
    std::unique_ptr<OrderedQueue> eventChain;
    // When a `session.authenticated` went out, per session: the service's error answer to it
    // within `LinkTimings::authenticatedAnswer` is dropped once.
    std::map<QString, qint64> authenticatedSent;
    // The end report of this tab's last session that could not be sent yet.
    std::optional<EndReport> savedEndReport;
    // The last session's end by a partner that went away.
    std::optional<PeerDisconnect> lastPeerDisconnect;
    // Emits destroyed() once the running end has attempted its end report.
    std::unique_ptr<QObject> endDone;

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
    VideoRenderer& pictureRenderer() override { return *renderer; }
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
    ControllerAuthState controllerAuthState() const override { return authState; }
    files::DeskFiles& deskFiles() override;
    QString controllerAuthMessage() const override { return authMessage; }
    void setControllerAuth(ControllerAuthState state, const QString& message) override;
    std::shared_ptr<const DeviceIdentity> deviceIdentity() const override;
    bool unattendedRequested() const override { return lastUnattended; }
    QString requestTargetId() const override { return lastTarget; }
    void lockOutUnattended(const QString& deskId, qint64 untilMs) override;
    ClipboardText* systemClipboard() override;
    int inactivityMinutes() const override;
    bool holdsAuthenticatorKey(const QString& text) const override;
    UnattendedHost* unattendedHost() override;
    void sessionAuthenticated(const QString& sessionId) override;
    QString statusLine() const override { return statusText; }
    void setStatusLine(const QString& text) override { statusText = text; }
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
