#pragma once
// The controller's half of unattended sign-in, one per session: the host's challenge answered
// with this device's key when the host offers that and a transcript can be built, else with
// the password the user types; the host's request for an authenticator code; the verdict.
// The sign-in state and its text are desk-wide (a failure stays shown after the session), as
// is the lockout wait of a host; the nonces, deadlines and the challenges seen belong to the
// session and go with it. Malformed or stale messages are dropped without an answer.
//
// The deadlines are only shown: the host ends an exchange that takes too long and says so.
#include "session/session_link.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace fv {

class Session;

using Json = nlohmann::ordered_json;

// `auth.unsupported` with one of "browser", "declined", "unavailable", "not_requested"; any
// other reason is an ArgumentError "Unknown reason".
Json authUnsupported(const QString& nonce, const QString& reason);
// The text of a refusal; `seconds` is the host's retry-after, when it gave a number.
QString describeAuthFailure(const QString& reason, std::optional<qint64> seconds);
QString wrongPasswordMessage(qint64 remaining);
QString wrongCodeMessage(qint64 remaining);

class ControllerAuth : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 passwordWaitMs = 30'000;
    static constexpr qint64 defaultCodeWaitMs = 60'000;
    static constexpr qint64 defaultLockoutMs = 900'000;
    static constexpr qsizetype maxPasswordCharacters = 1024;
    // The longest lockout taken from a host, in seconds.
    static constexpr double maxRetryAfterSeconds = 365.0 * 24 * 3600;

    // Builds the transcript for a nonce and purpose; none when it cannot be built.
    using TranscriptHook = std::function<QCoro::Task<std::optional<QString>>(QString nonce, QString purpose)>;

    ControllerAuth(Session& session, SessionLink& link);

    // ---- Handlers of the host's messages
    QCoro::Task<void> challenge(Json message);
    void codeRequest(const Json& message);
    void result(const Json& message);
    // Sends a device-key answer when this desk has an identity and a transcript; returns
    // whether it did.
    QCoro::Task<bool> answerWithKey(QString nonce, QString purpose);

    // ---- Verbs of the prompts; each refusal is a StateError with a finished sentence, and
    // nothing is sent then.
    void submitPassword(const QString& password);
    void submitCode(const QString& code);

    // ---- What the prompts read
    bool passwordRequested() const;
    bool codeRequested() const;
    std::optional<qint64> passwordDeadline() const { return m_passwordDeadline; }
    std::optional<qint64> codeDeadline() const { return m_codeDeadline; }
    bool codeSent() const { return m_codeSent; }

    // ---- A host asks to trust this device's key
    struct EnrollRequest {
        QString sessionId;
        QString nonce;
        QString hostName;
        QString fingerprint; // this device's
    };
    const std::optional<EnrollRequest>& enrollRequest() const { return m_enrollRequest; }
    // What the controller's screen says of the last enrollment ("" when nothing).
    const QString& enrollMessage() const { return m_enrollMessage; }
    // The person's answer: the key answer, or "declined" / "unavailable".
    QCoro::Task<void> answerEnroll(bool accept);

    // The transcript every device-key answer signs goes through this hook (the session's own
    // transcript unless a test replaces it).
    void setTranscriptHook(TranscriptHook hook) { m_transcriptFor = std::move(hook); }

Q_SIGNALS:
    // The host accepted this device: the media features are announced again from here.
    void signedIn();

private:
    void setState(ControllerAuthState state, const QString& text);

    Session& m_session;
    SessionLink& m_link;
    TranscriptHook m_transcriptFor;
    std::optional<QString> m_challengeNonce;
    std::optional<QString> m_passwordNonce;
    std::optional<qint64> m_passwordDeadline;
    std::optional<QString> m_codeNonce;
    std::optional<qint64> m_codeDeadline;
    bool m_codeSent = false;
    QSet<QString> m_seenChallenges;
    std::optional<EnrollRequest> m_enrollRequest;
    std::optional<QString> m_enrollNonce;
    QString m_enrollMessage;
};

} // namespace fv
