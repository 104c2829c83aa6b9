#pragma once
// The host's use of the input helper through a session: grants with rising epochs, renewed
// when the session's permission epoch changes, the controller's heartbeats, queued input,
// revocation, one re-grant and repetition when the helper refuses for a reason a grant fixes,
// and turning remote control off with a notice when the helper fails or goes away. All helper
// operations run one at a time on one serial chain. Also the desktop-portal consent, the host
// window reports and whether the helper can address a display.
#include "media/host_input.h"
#include "media/input_helper_client.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace fv {

class SecureStore;

class HelperGrants : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> hosting;        // this desk hosts a current session
        std::function<bool()> hostAuthorized; // ... and it is authorized
        std::function<qint64()> sessionEpoch; // the session's permission epoch, 0 when absent
        std::function<std::optional<QString>()> controlDisplayId;
        std::function<bool()> inputAvailable; // the start-up probe found a working helper
        // Turns the "input.control" permission off (the host's setControl(false)).
        std::function<QCoro::Task<void>()> turnControlOff;
        // Sets the client's notice and notifies its listeners.
        std::function<void(const QString&)> notice;
        // The user text of a failure that is no helper error (optional).
        std::function<QString(std::exception_ptr)> userMessage;
    };
    static inline const QString portalTokenKey = QStringLiteral("farolivent.wayland.portal-restore-token.v1");

    // Routes the host input's queue through this chain and takes the helper's exit callback.
    HelperGrants(InputHelperClient& helper, HostInput& hostInput, SecureStore& secureStore, Hooks hooks,
                 QObject* parent = nullptr);
    ~HelperGrants() override;

    qint64 helperEpoch() const { return m_helperEpoch; }
    qint64 grantedEpoch() const { return m_grantedEpoch; }
    // A session was accepted or ended: the helper holds no grant for it.
    void forgetGrant() { m_grantedEpoch = -1; }
    std::optional<QString> portalHint() const { return m_portalHint; }

    // Runs the action as the next step of the serial chain; its result or error goes only to
    // the caller.
    QCoro::Task<void> helperOp(std::function<QCoro::Task<void>()> action);
    // A session request with the re-grant rule.
    QCoro::Task<nlohmann::ordered_json> helperCall(QString sessionId, QString type,
                                                   nlohmann::ordered_json args = nlohmann::ordered_json::object());
    QCoro::Task<void> ensureInputGrant();
    QCoro::Task<void> grantHelper();
    QCoro::Task<void> revokeHelper();
    // One chained heartbeat for the session.
    QCoro::Task<void> helperHeartbeat(QString sessionId);
    // Turns remote control off after a failure; `why` follows "...turned off: ".
    QCoro::Task<void> stopRemoteControl(QString why);
    // The words that tell the user what went wrong.
    QString helperFailure(std::exception_ptr error) const;
    // The intake ignores these refusals of "input" and "heartbeat"; others stop remote control.
    static bool ignoredFailure(std::exception_ptr error);
    QCoro::Task<void> ensurePortalConsent();
    QCoro::Task<std::optional<QString>> controlTargetFor(QString displayId);
    void hostWindowChanged(bool focused, bool pointerInside);

Q_SIGNALS:
    // The portal hint changed.
    void changed();

private:
    void helperExited();
    nlohmann::ordered_json sessionRequest(const QString& sessionId, const nlohmann::ordered_json& args) const;

    struct Step;
    InputHelperClient& m_helper;
    HostInput& m_hostInput;
    SecureStore& m_secureStore;
    Hooks m_hooks;
    std::shared_ptr<Step> m_tail;
    qint64 m_helperEpoch = 0;
    qint64 m_grantedEpoch = -1;
    std::optional<QString> m_portalHint;
};

} // namespace fv
