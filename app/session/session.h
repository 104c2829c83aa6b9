#pragma once
// One session of this desk, from the intake of its request until its end has run: the state
// the service gave (read and checked once), the terms fixed when the request arrived, the
// control channel, the peer connection, the permissions, the host's answer to the request and
// the end. A session ends by destroying this object; the desk keeps what outlives it.
//
// Every awaited call is made in a statement of its own and the task awaited afterwards
// (`auto ending = end(...); co_await std::move(ending);`): GCC 12 destroys some temporaries of
// a full-expression that suspends twice. After every await the code checks that the session
// still exists before it touches anything of it.
#include "session/consent_prompt.h"
#include "session/session_link.h"
#include "session/session_record.h"
#include "session/session_state.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace fvtest {
struct SessionBuilder;
}

namespace fv {

namespace files {
class SessionFiles;
}

class ControlChannel;
class ControllerAuth;
class SessionChat;
class SessionInactivity;
class SessionMinimize;
class SessionMedia;
class SessionHostAuth;
class SessionPeer;
class Timer;

using Json = nlohmann::ordered_json;

// The partner's link to the service is away, as the service told (`session.peer`).
struct PartnerAway {
    QString role;
    qint64 sinceMs = 0;
    qint64 untilMs = 0;
};

class Session : public QObject {
    Q_OBJECT
public:
    // A session the service announced with `session` ("session.requested"), read as `state`.
    Session(SessionLink& link, SessionState state, const Json& session, QObject* parent = nullptr);
    ~Session() override;

    // ---- What the session is
    const SessionState& state() const { return m_state; }
    const SessionRecord& record() const { return m_record; }
    const QString& id() const { return m_state.id(); }
    bool host() const { return m_state.host(); }
    bool pending() const { return m_state.pending(); }
    bool active() const { return !pending(); }
    QStringList capabilities() const { return m_state.capabilities().wireNames(); }
    qint64 epoch() const { return m_state.epoch(); }
    bool unattended() const;
    bool hostAuthorized() const;
    bool awaitingAuth() const;
    bool canChat() const;
    bool canControl() const;
    bool canOfferClipboard() const;
    bool remoteControlLive() const;
    // The partner's name, cleaned; none when it gave none.
    std::optional<QString> peerRawName() const;
    // The partner's name, or "Controller"/"Host".
    QString peerName() const;
    QString viewerRole() const;
    QString ownStopCode() const;
    // The peer's name and, when known, the host's formatted desk ID in brackets.
    QString requestTarget() const;
    // The status line of a session that runs.
    QString connectedStatus() const;
    QString controllerStatusLine() const;
    QStringList hostPermissionChoices() const;

    // ---- Where it stands
    bool ending() const { return m_ending; }
    std::optional<qint64> requestExpiresAt() const { return m_requestExpiresAt; }
    bool hadControl() const { return m_hadControl; }
    const std::optional<QStringList>& offeredCapabilities() const { return m_offeredCapabilities; }
    const std::optional<PartnerAway>& partnerAway() const { return m_partnerAway; }
    bool partnerLinkLost() const { return m_partnerLinkLost; }
    bool permissionsUnsynced() const { return m_permissionsUnsynced; }
    bool peerKeyCapable() const { return m_peerKeyCapable; }
    // The controller says it records this session (host).
    bool peerRecording() const { return m_peerRecording; }
    std::optional<qint64> partnerLinkLostAt() const { return m_partnerLinkLostAt; }

    // ---- Held through an outage of the service link (session_hold.cpp)
    bool held() const { return m_hold.has_value(); }
    // The hold began with the service announcing its restart.
    bool serviceRestarting() const { return m_hold && m_hold->restarting; }
    std::optional<qint64> holdDeadlineMs() const;
    // Whether the session may be held when the link closed with `closeCode` (none for a close
    // without a code): the service offered a grace, the peer connection ran, the session is
    // not ending, the close is neither a sign-out/block (1008) nor a takeover (4409), and an
    // unattended session is authorized.
    bool canHold(std::optional<int> closeCode) const;
    // Starts holding: the deadline counts the grace from the last frame of the service; the
    // partner is told over the control channel.
    void startHold(std::optional<int> closeCode);
    // After the link is authenticated again, with the service's answer for this session:
    // resumes it (permissions brought in line with the service) and answers true, or ends it
    // (as tampered when the answer does not fit) and answers false; then this object may be
    // gone.
    QCoro::Task<bool> finishHold(std::optional<Json> answer);
    void clearHold();
    // Host: posts the current capabilities to the service.
    QCoro::Task<void> syncPermissions();
    // The lines the screens show: the hold (with its countdown in the last 10 s), the
    // partner's outage (after 3 s), and whether the hold was resumed less than 3 s ago.
    std::optional<QString> holdLine() const;
    std::optional<QString> partnerAwayLine() const;
    bool reconnectedRecently() const;
    // The desk's status line while the session is held.
    QString holdStatus() const;
    // The host's notices of an outage: the hold line and the partner line, those present.
    QStringList outageLines() const;
    // The host's note of what the controller last did to this desk's window ("" when none).
    const QString& hostActionNote() const;
    void clearHostActionNote();

    // ---- The host's share
    const std::optional<QString>& captureStream() const { return m_captureStream; }
    const std::optional<QString>& sharedDisplayId() const { return m_sharedDisplayId; }
    bool controllableShare() const { return m_controllableShare.value_or(false); }
    const std::optional<QString>& controlDisplayId() const { return m_controlDisplayId; }

    // ---- Parts
    ControlChannel& controlChannel() { return *m_control; }
    const ControlChannel& controlChannel() const { return *m_control; }
    SessionPeer& peer() { return *m_peer; }
    const SessionPeer& peer() const { return *m_peer; }
    files::SessionFiles& files() { return *m_files; }
    const files::SessionFiles& files() const { return *m_files; }
    // The controller's unattended sign-in (idle in every other session).
    ControllerAuth& auth() { return *m_auth; }
    const ControllerAuth& auth() const { return *m_auth; }
    SessionChat& chatPart() { return *m_chat; }
    const SessionChat& chatPart() const { return *m_chat; }
    SessionInactivity& inactivity() { return *m_inactivity; }
    const SessionInactivity& inactivity() const { return *m_inactivity; }
    SessionMinimize& minimize() { return *m_minimize; }
    const SessionMinimize& minimize() const { return *m_minimize; }
    // The host's half of the unattended sign-in and of trusting a controller's key.
    SessionHostAuth& hostAuth() { return *m_hostAuth; }
    const SessionHostAuth& hostAuth() const { return *m_hostAuth; }
    // Who the unattended controller signed in as, once it did.
    std::optional<QString> hostPrincipal() const;
    SessionMedia& media() { return *m_media; }
    const SessionMedia& media() const { return *m_media; }
    bool controlOpen() const;
    // Sends on the control channel; dropped while the channel is missing or not open. Sending
    // chat or clipboard messages counts as activity either way.
    void sendControl(const Json& message);

    // ---- Events of the service for this session
    QCoro::Task<void> accepted(Json session);
    QCoro::Task<void> applyPermissions(Json capabilities, Json epoch);
    QCoro::Task<void> handleSignal(Json message);
    void partnerPresence(const Json& message);
    QCoro::Task<void> endedByService(Json message);
    // A later copy of the request: the terms must not have changed.
    QCoro::Task<void> requestedAgain(Json session);
    // What the intake does once the session is the desk's current one: the host's prompt or
    // unattended answer, the controller's status line.
    QCoro::Task<void> begin();

    // ---- Verbs
    // Ends the session. The end report goes to the service before anything is cleared, "stop"
    // to the partner, the resources are closed with at most 3 s each, and this object is gone
    // when the returned task completes.
    QCoro::Task<void> end(QString reason, EndOptions options = {});
    QCoro::Task<void> tampered();
    // The host shares a screen (of `screens`) or a window; `displayId` is the display the
    // input helper drives for that screen, when it named one. Returns whether the share can
    // be controlled.
    bool chooseShare(bool screen, int screens, std::optional<QString> displayId);
    // The host's answer to an attended request. A share chosen before with `chooseShare`
    // decides whether control can be granted; without one, a single screen is controllable
    // without a display named by the helper.
    QCoro::Task<void> consent(bool accept, std::optional<ConsentChoice> choice = std::nullopt,
                              std::optional<QString> displayId = std::nullopt);
    // The host is being asked about an attended request and would share a screen of this size
    // (pixels): the engine may start its encoder now, so that the picture starts soon after a
    // yes. A refusal lets go of it.
    void prepareShare(int width, int height);
    QCoro::Task<void> setPermission(QString capability, bool allow);
    QCoro::Task<void> setControl(bool allow);
    // Posts the host's list again when a narrowing has not reached the service yet.
    QCoro::Task<void> resyncPermissions();
    // The sign-in transcript of this session for `nonce` and `purpose`, built from the live
    // peer connection's certificates as both descriptions confirm them; none when it cannot
    // be built (no connection, another session, fingerprints missing or disagreeing).
    QCoro::Task<std::optional<QString>> transcript(QString nonce, QString purpose);
    // The user may control now: remembered for the "view only" reason.
    void noteControl();
    // Remote activity the host saw (for the inactivity limit).
    void noteActivity();
    // Drops the capture taken for the answer (and what the answer allowed).
    void dropPendingCapture();

Q_SIGNALS:
    void changed();

private:
    friend class SessionPeer;
    friend class SessionHostAuth;
    // Tests put a session into a given state without the frames that lead there.
    friend struct ::fvtest::SessionBuilder;
    void installControlHandlers();
    QCoro::Task<void> receivePermission(Json message);
    QCoro::Task<void> peerStopped(Json message);
    void recordingReceived(const Json& message);
    // What follows any change of the capabilities; the file transfers it stopped (the peer is
    // told of them at once with `tell`).
    QStringList afterNarrowing(const QStringList& previous, bool announce, bool tell = true);
    QStringList narrowLocally(const QStringList& remove);
    QCoro::Task<void> postPermissions(QStringList capabilities, bool narrowing);
    void refuseWideningWhileHolding() const;
    QCoro::Task<void> consentUnattended();
    QCoro::Task<void> declineQuietly();
    QCoro::Task<QStringList> controlForConsent(QStringList grant);
    QCoro::Task<void> helperReadyForControl();
    QCoro::Task<void> hostInputMessage(Json message);
    QCoro::Task<void> hostHeartbeat(Json message);
    void inputBlockedReceived(const Json& message);
    QCoro::Task<void> helperRequestFailed(std::exception_ptr failure);
    void inputAccepted();
    void inputAfterPermissions();
    void controlFailed(std::exception_ptr failure);
    void controlOpened();
    void partnerSignaling(const Json& message);
    // Starts the 250 ms status ticker while a hold, the partner's outage or a recent resume is
    // there to show, and stops it once nothing is.
    void syncTick();
    void tick();
    QString tickLine() const;

    SessionLink& m_link;
    SessionState m_state;
    SessionRecord m_record;
    std::unique_ptr<ControlChannel> m_control;
    std::unique_ptr<SessionPeer> m_peer;
    std::unique_ptr<files::SessionFiles> m_files;
    std::unique_ptr<ControllerAuth> m_auth;
    std::unique_ptr<SessionChat> m_chat;
    std::unique_ptr<SessionInactivity> m_inactivity;
    std::unique_ptr<SessionMinimize> m_minimize;
    std::unique_ptr<SessionMedia> m_media;
    std::unique_ptr<SessionHostAuth> m_hostAuth;
    std::unique_ptr<Timer> m_requestTimer;
    std::optional<qint64> m_requestExpiresAt;
    std::optional<QStringList> m_offeredCapabilities;
    bool m_ending = false;
    bool m_hadControl = false;
    bool m_peerKeyCapable = false;
    bool m_peerRecording = false;
    bool m_permissionsUnsynced = false;
    std::optional<PartnerAway> m_partnerAway;
    bool m_partnerLinkLost = false;
    std::optional<qint64> m_partnerLinkLostAt;
    struct Hold {
        qint64 deadlineMs = 0;
        bool restarting = false;
    };
    std::optional<Hold> m_hold;
    std::unique_ptr<Timer> m_holdTimer;
    std::unique_ptr<Timer> m_holdTicker;
    QString m_lastTickLine;
    std::optional<qint64> m_reconnectedAt;
    std::optional<QString> m_captureStream; // the id of the host's capture in LocalStreams
    std::optional<QString> m_sharedDisplayId;
    std::optional<bool> m_controllableShare; // set by `chooseShare`
    std::optional<QString> m_controlDisplayId;
};

} // namespace fv
