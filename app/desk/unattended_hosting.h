#pragma once
// This desk's unattended hosting: the policy (read back from the secure store at start-up and
// written after every change), the two lockouts, and the verifier the hosting session asks to
// check an answer or a code. The settings change the policy only through `applyPolicy`, which
// keeps a change only once it is saved. Nothing here logs the policy, a password, the
// authenticator secret, a code or the lockouts.
#include "desk/lockout_state.h"
#include "desk/unattended_policy.h"
#include "session/host_auth.h"

#include <QObject>
#include <functional>

namespace fv {

class Clock;
class RandomSource;
class SecureStore;

// What a change of the policy means for the session this desk hosts.
struct PolicyChange {
    bool all = false;               // every unattended session ends
    std::optional<QString> revoked; // the principal a change took away
};

class UnattendedHosting : public QObject, public UnattendedHost {
    Q_OBJECT
public:
    struct Setup {
        SecureStore* store = nullptr;
        Clock* clock = nullptr;
        RandomSource* random = nullptr;
        std::function<bool()> supported;   // the platform switch
        std::function<QString()> endpoint; // the service endpoint of the desk
    };
    explicit UnattendedHosting(Setup setup, QObject* parent = nullptr);

    const UnattendedPolicy& policy() const { return m_policy; }
    // The stored policy could not be read: nothing is changed until a retry reads it.
    bool policyReadFailed() const { return m_readFailed; }
    bool policyLoaded() const { return m_loaded; }
    // The text of the last failed save ("" when none).
    const QString& notice() const { return m_notice; }
    const LockoutState& lockout() const { return m_lockout; }
    const LockoutState& codeLockout() const { return m_codeLockout; }

    // Reads the policy and the two lockout records. A failing store or a damaged policy
    // record sets `policyReadFailed`; lockout records that do not read start empty.
    QCoro::Task<void> load();
    // Stamps the endpoint at the first save, then writes the policy record.
    QCoro::Task<void> savePolicy();
    // Makes `change` on a copy of the policy, saves it and keeps it; a failure keeps the former
    // policy, sets `notice` to "Could not save the change: …" and throws. Refused with a
    // StateError while the stored policy could not be read.
    QCoro::Task<void> applyPolicy(std::function<void(UnattendedPolicy&)> change, PolicyChange effect = {});
    void requirePolicyLoaded() const;

    // ---- The settings
    QCoro::Task<void> setEnabled(bool enabled);
    QCoro::Task<void> setPaused(bool paused);
    // Argon2id at 64 MiB, 3 passes, 4 lanes, on a worker; the former password stops working.
    QCoro::Task<void> setPassword(QString password);
    QCoro::Task<void> removePassword();
    // A new authenticator secret, kept aside until a code of it is confirmed.
    QString startAuthenticator();
    const QString& pendingAuthenticatorSecret() const { return m_pendingSecret; }
    // Stores the pending secret when `code` is one of its codes now; answers whether it did.
    QCoro::Task<bool> confirmAuthenticator(QString code);
    void cancelAuthenticator();
    QCoro::Task<void> removeAuthenticator();
    QCoro::Task<void> revoke(QString deviceId);
    QCoro::Task<void> setMonitor(std::optional<QString> monitor);
    // Resumes paused unattended access (nothing when it is not paused).
    QCoro::Task<void> resume();
    // Stores `device` as trusted (one grant per device ID); answers whether it replaced one.
    QCoro::Task<bool> trust(TrustedDevice device);

    // Whether `text` holds the authenticator secret (white space and case ignored).
    bool holdsAuthenticatorKey(const QString& text) const;

    // ---- UnattendedHost
    UnattendedDecision decide(const QString& controllerDeviceId, const QStringList& requested,
                              const QStringList& local) const override;
    QStringList methodsFor(const QString& deviceId, const QStringList& methods) const override;
    std::optional<qint64> lockFor(const QString& deviceId) const override;
    std::optional<qint64> codeLockFor(const QString& deviceId) const override;
    bool wantsCode() const override { return bool(m_policy.totp); }
    std::optional<QString> monitor() const override { return m_policy.monitor; }
    QCoro::Task<std::optional<AuthOutcome>> verify(std::shared_ptr<HostAuthSession> exchange, Json message,
                                                   std::optional<QString> transcript) override;
    QCoro::Task<std::optional<AuthOutcome>> verifyCode(std::shared_ptr<HostAuthSession> exchange, Json code) override;
    bool enrollable() const override;
    bool trusts(const QString& deviceId) const override { return m_policy.grantFor(deviceId) != nullptr; }
    QCoro::Task<bool> trustDevice(QString deviceId, QString publicId, QString name, QString publicKey,
                                  QStringList capabilities) override;
    bool filesWithoutAsking(const QString& principal) const override { return m_policy.takesFilesFrom(principal); }

Q_SIGNALS:
    void changed();
    // A saved change that may end the hosted session.
    void policyApplied(fv::PolicyChange effect);

private:
    QCoro::Task<void> write(QString key, Json value);

    Setup m_setup;
    UnattendedPolicy m_policy;
    LockoutState m_lockout;
    LockoutState m_codeLockout;
    bool m_loaded = false;
    bool m_readFailed = false;
    QString m_notice;
    QString m_pendingSecret;
};

// The decision for an unattended request under `policy`.
UnattendedDecision decideUnattended(const UnattendedPolicy& policy, const QString& controllerDeviceId,
                                    const QStringList& requested, const QStringList& local, bool supported);

} // namespace fv
