#pragma once
// The host's half of the unattended sign-in, as the session sees it: one exchange (challenge,
// answer, optional authenticator code, result), the outcome of a check, the decision taken
// when an unattended request arrives, the rules of which screen an authorised session shares,
// and what the session asks of the desk's policy and verifier (`UnattendedHost`).
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace fv {

using Json = nlohmann::ordered_json;
class RandomSource;

// Kinds of the control channel an unattended host admits before the controller signed in.
bool preAuthAdmits(const QString& type);
// The answer's "factors" is a list that holds "totp".
bool offersCodeFactor(const Json& message);
// Whether `signature` (base64url, 64 bytes) is `publicKey`'s (base64url, 32 bytes) Ed25519
// signature of the UTF-8 bytes of `transcript`; anything that does not decode is false.
bool verifyTranscript(const Json& publicKey, const Json& signature, const QString& transcript);
// 32 secure random bytes, base64url without padding (43 characters).
QString newNonce(RandomSource& random);
// The host's texts for a refusal's reason, of the first step and of the code step.
QString hostAuthReason(const QString& reason);
QString hostCodeReason(const QString& reason);

// The result of one check.
struct AuthOutcome {
    bool ok = false;
    std::optional<QString> reason;
    std::optional<QString> principal;
    std::optional<QString> publicKey;
    std::optional<qint64> retryAfterSeconds;
    std::optional<int> remaining;
    QStringList allowed;

    static AuthOutcome failure(const QString& reason);
    static AuthOutcome lockedOut(qint64 seconds);
    // The `auth.result` message for `nonce`.
    Json message(const QString& nonce) const;
};

// One exchange: purpose "unattended" or "enroll".
struct HostAuthSession {
    static constexpr qint64 answerWindowMs = 30'000;
    static constexpr qint64 codeWindowMs = 60'000;

    HostAuthSession(QString controllerDeviceId, QStringList methods, QString purpose, QString sessionId, qint64 nowMs,
                    QString nonce, QString controllerName = {});

    QString sessionId;
    QString controllerDeviceId;
    QString purpose;
    QString nonce;
    QString controllerName;
    QStringList methods;
    qint64 expiresAt = 0;
    bool responded = false;
    bool authorized = false;
    bool resultSent = false;
    std::optional<QString> principal;
    bool codeAsked = false;
    bool codeUsed = false;
    std::optional<AuthOutcome> pendingOutcome;
    std::optional<qint64> codeExpiresAt;

    Json challenge() const;
    Json codeRequest() const;
    bool expired(qint64 nowMs) const { return nowMs >= expiresAt; }
};

// What the host's policy lets an unattended request do.
struct UnattendedDecision {
    bool permitted = false;
    QStringList methods;      // "device-key" and/or "password", in that order
    QStringList capabilities; // in the request's order, never "audio.listen"
};

// The screen an authorised unattended session shares.
struct UnattendedScreen {
    std::optional<QString> displayId; // the input helper's display, for remote input
    bool eligible = false;            // remote input may be granted on it
    QString sourceId;                 // the capture source
    bool operator==(const UnattendedScreen&) const = default;
};

// A display of the input helper: its "id", "name" and "primary".
struct HelperDisplay {
    QString id;
    QString name;
    bool primary = false;
};

// The display named `monitor`, else the primary one; its id, none when neither is there.
std::optional<QString> choosePolicyDisplay(const std::vector<HelperDisplay>& displays,
                                           const std::optional<QString>& monitor);
// The policy's display when it can be captured; else the only source; else the first source,
// which then takes no remote input.
UnattendedScreen chooseUnattendedSource(const QStringList& sourceIds, const std::vector<HelperDisplay>& displays,
                                        const std::optional<QString>& monitor);

// What a hosting session asks of the desk's unattended policy, lockouts and verifier.
class UnattendedHost {
public:
    virtual ~UnattendedHost() = default;
    // The decision for a request of `controllerDeviceId` (refusing when switched off, disabled
    // or paused, or when no method is set up).
    virtual UnattendedDecision decide(const QString& controllerDeviceId, const QStringList& requested,
                                      const QStringList& local) const = 0;
    // The methods still offered to the device: none while it is locked, no "password" under the
    // lock of all password attempts.
    virtual QStringList methodsFor(const QString& deviceId, const QStringList& methods) const = 0;
    // Seconds left of the device's password lock, of its code lock; none when not locked.
    virtual std::optional<qint64> lockFor(const QString& deviceId) const = 0;
    virtual std::optional<qint64> codeLockFor(const QString& deviceId) const = 0;
    // The policy holds an authenticator: every sign-in needs a code too.
    virtual bool wantsCode() const = 0;
    // The display the policy shares, by the helper's name.
    virtual std::optional<QString> monitor() const = 0;
    // Checks an answer; none when it is not an answer to this exchange. Throws on a failure of
    // the hashing or the secure store.
    virtual QCoro::Task<std::optional<AuthOutcome>> verify(std::shared_ptr<HostAuthSession> exchange, Json message,
                                                           std::optional<QString> transcript) = 0;
    // Trusted devices may be added (the switch is on and the policy enabled).
    virtual bool enrollable() const = 0;
    virtual bool trusts(const QString& deviceId) const = 0;
    // Stores the device as trusted for `capabilities`; answers whether it replaced a grant.
    virtual QCoro::Task<bool> trustDevice(QString deviceId, QString publicId, QString name, QString publicKey,
                                          QStringList capabilities) = 0;
    // Checks a code; none when no code is due. Throws on a failure of the secure store.
    virtual QCoro::Task<std::optional<AuthOutcome>> verifyCode(std::shared_ptr<HostAuthSession> exchange,
                                                               Json code) = 0;
    // Files that the controller signed in as `principal` sends are accepted without asking.
    virtual bool filesWithoutAsking(const QString& principal) const = 0;
};

} // namespace fv
