#pragma once
// What a session needs of the desk it runs on and of the service behind it: frames and HTTP
// calls, the link's state, the clock and timings, the engines and the input helper, the desk's
// status line and notices, and the desk-wide records an end leaves behind. A Session reaches
// its desk only through this interface.
#include "session/close_resources.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace fv {

namespace files {
class DeskFiles;
}

class ClipboardText;
class Clock;
class ConsentPrompt;
class DeviceIdentity;
class ControllerInput;
class HelperGrants;
class HostInput;
class InputHelperClient;
class RtcEngine;
class UnattendedHost;
class VideoRenderer;
struct LinkTimings;

// How a session ends (see Session::end).
struct EndOptions {
    std::optional<QString> display; // the status line to show instead of the reason's text
    std::optional<QString> endedBy; // with `remote`: the role the service says ended it
    bool fromPeer = false;          // the partner ended it ("stop" or its connection went)
    std::optional<QString> peerEndedBy;
    bool remote = false; // the service ended it: nothing is reported back
};

// What the desk takes over from a session whose state is gone: the facts of the end, the
// texts to show, and the closers of its native resources.
struct EndOutcome {
    QString reason;
    EndOptions options;
    std::optional<QString> sessionId;
    std::optional<QString> role;    // "host" or "controller"
    std::optional<QString> peerRaw; // the partner's cleaned name, when it gave one
    QString peer;                   // the partner's name as shown
    std::optional<QString> ender;
    bool wasHost = false;
    bool wasPending = false;
    bool choosingScreen = false;
    bool peerWasAway = false;
    bool wasHeld = false; // held through an outage of the service link when it ended
    int graceAtEnd = 0;
    std::optional<QString> authText;
    bool reported = false;
    std::vector<Closer> closers;
};

// The facts the desk's own records of an end need, before anything is torn down.
struct EndStart {
    QString reason;
    std::optional<QString> sessionId;
    bool wasHost = false;
    bool wasPending = false;
    bool unattended = false;
    QString peerDeskId; // as the service gave it, empty when it gave none
    std::optional<QString> ender;
};

// The controller's state of the unattended handshake (desk-wide: a failure stays shown after
// the session).
enum class ControllerAuthState {
    none,
    pending,
    passwordRequired,
    codeRequired,
    authenticating,
    authenticated,
    failed,
    lockedOut,
    unsupported
};

class SessionLink {
public:
    virtual ~SessionLink() = default;

    // ---- The service
    virtual void sendFrame(const nlohmann::ordered_json& frame) = 0;
    virtual QCoro::Task<nlohmann::ordered_json> callApi(QString method, QString path,
                                                        std::optional<nlohmann::ordered_json> body) = 0;
    virtual QString ownDeviceId() const = 0;
    virtual QStringList localCapabilities() const = 0;
    virtual bool linkOnline() const = 0;
    virtual int linkGeneration() const = 0;
    virtual int linkGraceSeconds() const = 0;
    // When the last frame of the service arrived (ms since the epoch), none before any.
    virtual std::optional<qint64> lastServiceFrameAt() const = 0;
    // The endpoint of the service (which decides the addresses ICE gathers on).
    virtual QString linkEndpoint() const = 0;
    // The web origin of the service's pages (for the update texts).
    virtual QString webOrigin() const = 0;
    virtual void armLinkWatchdog() = 0;

    // ---- This desk
    virtual Clock& deskClock() const = 0;
    virtual const LinkTimings& linkTimings() const = 0;
    virtual RtcEngine& peerEngine() = 0;
    virtual VideoRenderer& pictureRenderer() = 0;
    virtual InputHelperClient& helperClient() = 0;
    virtual HostInput& hostInput() = 0;
    virtual HelperGrants& helperGrants() = 0;
    virtual ControllerInput& controllerInput() = 0;
    virtual bool nativeInputAvailable() const = 0;
    virtual bool soundAvailable() const = 0;
    // Why this computer's sound cannot be shared ("" when it can).
    virtual QString soundUnavailableReason() const = 0;
    // The quality mode of this desk's session, as the controller chose it.
    virtual QString sessionQualityMode() const = 0;
    virtual bool relayOnlyChosen() const = 0;
    virtual bool updateRequired() const = 0;
    // Whether sessions of this desk make peer connections (off for desks in tests that run
    // without media).
    virtual bool peerConnections() const = 0;
    virtual ConsentPrompt* requestPrompt() const = 0;
    virtual ControllerAuthState controllerAuthState() const = 0;
    // Where received files go, the dialogs of the screens and the desk's count of saved files.
    virtual files::DeskFiles& deskFiles() = 0;
    virtual QString controllerAuthMessage() const = 0;
    // ---- The controller's unattended sign-in
    // The desk-wide sign-in state and its text (the status line is set apart).
    virtual void setControllerAuth(ControllerAuthState state, const QString& message) = 0;
    // This installation's device identity; none when it could not be loaded.
    virtual std::shared_ptr<const DeviceIdentity> deviceIdentity() const = 0;
    // The own request asked for unattended access, and the desk ID it went to.
    virtual bool unattendedRequested() const = 0;
    virtual QString requestTargetId() const = 0;
    // Unattended requests to `deskId` wait until `untilMs` (the request waits' timer re-armed).
    virtual void lockOutUnattended(const QString& deskId, qint64 untilMs) = 0;
    // The system clipboard's plain text; none where the desk has no clipboard.
    virtual ClipboardText* systemClipboard() = 0;
    // The desk's inactivity limit in minutes (0: off).
    virtual int inactivityMinutes() const = 0;
    // Whether `text` holds this desk's authenticator secret (which never leaves the desk).
    virtual bool holdsAuthenticatorKey(const QString& text) const = 0;
    // ---- The host's unattended sign-in
    // The desk's unattended policy and verifier.
    virtual UnattendedHost* unattendedHost() = 0;
    // Records when `session.authenticated` went out for `sessionId` and sends it.
    virtual void sessionAuthenticated(const QString& sessionId) = 0;

    // ---- What the desk shows
    virtual QString statusLine() const = 0;
    virtual void setStatusLine(const QString& text) = 0;
    // The desk's notice, bound to the session `sessionId` (cleared when that session ends).
    virtual void sessionNotice(const QString& text, const std::optional<QString>& sessionId) = 0;
    // A transient notice; the same text again within 3 s is dropped.
    virtual void notify(const QString& text) = 0;
    virtual void localNotify(const QString& text) = 0;

    // ---- Ending
    // An end begins: the desk's records of it (hold, refusals of own requests, the unattended
    // handshake). Returns the handshake's failure text to show, when there is one.
    virtual std::optional<QString> endStarted(const EndStart& start) = 0;
    // The closer of the input helper this session used, when it runs.
    virtual std::optional<Closer> inputHelperCloser() = 0;
    // The report of the end was attempted (or none was due).
    virtual void endReportAttempted() = 0;
    // A report that could not reach the service is sent again once the link is back.
    virtual void saveEndReport(const QString& sessionId, const QString& reason) = 0;
    // The session's state is gone: the desk lets go of the Session object (the caller must not
    // touch it afterwards), shows the end, closes the resources and makes the late reports.
    virtual QCoro::Task<void> sessionOver(EndOutcome outcome) = 0;
    // The hold of session `sessionId` ran out: the desk ends it and says so.
    virtual void holdExpired(const QString& sessionId) = 0;
    // The service has the end of `sessionId` already: no report of it is due.
    virtual void endConfirmed(const QString& sessionId) = 0;
};

} // namespace fv
