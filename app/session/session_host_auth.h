#pragma once
// The host's side of an unattended session before and while its controller signs in: the
// decision taken at the request, the challenge when the control channel opens, the answer and
// the authenticator code, the sign-in timer, the refusals, and the start of the authorised
// session (screen chosen, capabilities narrowed, the screen put on the running connection,
// remote input granted, then `auth.result` and `session.authenticated`). Also the host's half
// of trusting a controller's device key (enrollment) in an attended session.
#include "session/host_auth.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace fv {

class ControlChannel;
class Session;
class SessionLink;
class Timer;

// The controller waiting for the host's confirmation as a trusted device.
struct EnrollCandidate {
    QString controllerDeviceId;
    QString publicId;
    QString name;
    QString publicKey;
    QString fingerprint() const;
};

class SessionHostAuth : public QObject {
    Q_OBJECT
public:
    SessionHostAuth(Session& session, SessionLink& link);
    ~SessionHostAuth() override;

    void install(ControlChannel& channel);

    // The unattended controller signed in and the session started.
    bool authorized() const { return m_exchange && m_exchange->authorized; }
    // Who signed in ("device:…" or "password:…"), once authorised.
    std::optional<QString> principal() const { return m_exchange ? m_exchange->principal : std::nullopt; }
    const std::optional<UnattendedDecision>& decision() const { return m_decision; }
    std::shared_ptr<const HostAuthSession> exchange() const { return m_exchange; }

    // Answers the current unattended request under `decision` (permitted): the sign-in timer,
    // the consent, then the sign-in over the control channel.
    QCoro::Task<void> accept(UnattendedDecision decision);

    // ---- Trusting the controller's device key
    bool canEnroll() const;
    bool peerTrusted() const;
    bool enrollInProgress() const;
    const std::optional<EnrollCandidate>& enrollCandidate() const { return m_candidate; }
    const QString& enrollStatus() const { return m_enrollStatus; }
    void startEnroll();
    QCoro::Task<void> confirmEnroll(QStringList capabilities);
    void cancelEnroll();

Q_SIGNALS:
    void changed();

private:
    void armAuthTimer(qint64 ms = HostAuthSession::answerWindowMs);
    void authTimerFired();
    void challenge();
    void sendAuthResult(HostAuthSession& exchange, const AuthOutcome& outcome);
    QCoro::Task<void> refuse(QString reason, QString display);
    // Answers the controller's sign-in with `outcome`, then ends the session for `reason` with
    // `display` as the line shown here.
    QCoro::Task<void> refuseSignIn(std::shared_ptr<HostAuthSession> exchange, AuthOutcome outcome, QString reason,
                                   QString display);
    QCoro::Task<void> response(Json message);
    QCoro::Task<void> requestCode(std::shared_ptr<HostAuthSession> exchange, AuthOutcome outcome, Json message);
    QCoro::Task<void> code(Json message);
    void unsupported(const Json& message);
    QCoro::Task<void> finishSignIn(std::shared_ptr<HostAuthSession> exchange, AuthOutcome outcome);
    QCoro::Task<void> authorize(std::shared_ptr<HostAuthSession> exchange, AuthOutcome outcome);
    QCoro::Task<UnattendedScreen> chooseScreen();
    QCoro::Task<void> attachMedia(UnattendedScreen screen);
    void setEnrollStatus(const QString& text);

    Session& m_session;
    SessionLink& m_link;
    std::optional<UnattendedDecision> m_decision;
    std::shared_ptr<HostAuthSession> m_exchange;
    std::unique_ptr<Timer> m_authTimer;
    std::shared_ptr<HostAuthSession> m_enroll;
    std::unique_ptr<Timer> m_enrollTimer;
    std::optional<EnrollCandidate> m_candidate;
    QString m_enrollStatus;
};

QString describeEnrollDecline(const QString& reason, const QString& peer);

} // namespace fv
