#pragma once
// This desk's identity at the service: registering (the first time, again with the stored
// identity, after the service forgot it, bound to the signed-in account), the device id,
// desk ID and device token it was given, and the identity kept per endpoint in the secure
// store. Every secure-store call of the desk goes through `keyring`, which counts the calls
// that take long (the screens show that the keychain is waiting).
//
// The secure store's answers stay apart: a record that is not there (NotFound) means a first
// registration; a store that failed throws KeyringUnavailable and nothing is registered.
#include "service/service_api.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace fv {

class Clock;
class Preferences;
class SecureStore;
class ServiceLink;
class WakeOnLan;
struct LinkTimings;
struct SecureResult;

// A device id and token, and the endpoint that issued them.
struct Identity {
    QString deviceId;
    QString endpoint;
    QString token;
    bool operator==(const Identity&) const = default;
};

// What the identity asks of the desk that owns it.
class IdentityDesk {
public:
    virtual ~IdentityDesk() = default;
    // The name and platform the desk registers with.
    virtual QString registrationName() const = 0;
    virtual QString registrationPlatform() const = 0;
    // Remote control can be offered (the input helper works), and sound.
    virtual bool canOfferControl() const = 0;
    virtual bool canOfferSound() const = 0;
    virtual bool canOfferFiles() const { return false; }
    virtual bool canOfferChat() const { return false; }
    // This build and desk offer unattended access.
    virtual bool offersUnattended() const = 0;
    // Accounts are on and the desk is signed in: registrations carry the account.
    virtual bool registersWithAccount() const = 0;
    // The desk took a new name (`rename`): it shows it and registers with it from now on.
    virtual void registrationRenamed(const QString& name) = 0;
};

// How binding the desk to the signed-in account ended.
struct AccountBinding {
    enum class Result { bound, otherAccount, failed };
    Result result = Result::bound;
    QString notice; // the text to show when it failed
};

class DeskIdentity : public QObject {
    Q_OBJECT
public:
    // `timings` belong to the owner and outlive the identity.
    DeskIdentity(IdentityDesk& desk, ServiceApi& api, const ServiceLink& link, SecureStore& secrets,
                 Preferences& preferences, Clock& clock, const LinkTimings& timings, std::shared_ptr<WakeOnLan> wol,
                 QObject* parent = nullptr);
    ~DeskIdentity() override;

    // ---- State
    const QString& deviceId() const { return m_deviceId; }
    const QString& publicId() const { return m_publicId; }
    const QString& token() const { return m_token; }
    // The endpoint key `token` was issued by: the token is only ever sent there.
    const std::optional<QString>& tokenEndpoint() const { return m_tokenEndpoint; }
    // The device token with the endpoint that issued it, for signing requests.
    std::optional<ApiCredential> credential() const;
    const std::optional<QString>& savedPublicId() const { return m_savedPublicId; }
    const std::optional<QString>& savedPublicIdEndpoint() const { return m_savedPublicIdEndpoint; }
    const std::optional<QString>& registeredName() const { return m_registeredName; }
    const std::optional<QStringList>& registeredCapabilities() const { return m_registeredCapabilities; }
    bool registeredWithAccount() const { return m_registeredWithAccount; }
    // The last registration replaced the identity (the service forgot it, or it belongs to
    // another account); cleared by `takeReRegisteredNotice`.
    bool reRegistered() const { return m_reRegistered; }
    bool otherAccountReset() const { return m_otherAccountReset; }
    // An issued identity the secure store failed to keep; the next registration sends it.
    const std::optional<Identity>& identityToKeep() const { return m_identityToKeep; }
    // The identity the secure store holds for the endpoint, as last read or written.
    const std::optional<Identity>& keptIdentity() const { return m_keptIdentity; }
    // Secure-store calls running longer than `keychainSlowAfter`.
    int keychainWaits() const { return m_keychainWaits; }
    // The last registration offered unattended access (kept in the preferences).
    bool unattendedAdvertised() const { return m_unattendedAdvertised; }
    // The secure-store key of the identity for the current endpoint.
    QString identityKey() const;
    // What this desk offers as host: the screen, control while the helper works, sound while
    // the audio guard allows it.
    QStringList localCapabilities() const;
    bool detailsChanged() const;
    bool registrationStale() const;

    // ---- Verbs
    // One secure-store call; throws KeyringUnavailable when the store failed (NotFound is an
    // answer, not a failure).
    QCoro::Task<SecureResult> keyring(std::function<QCoro::Task<SecureResult>()> action);
    // Reads the saved desk ID of `endpoint` and the advertising mark from the preferences.
    void loadSavedDeskId(const QString& endpoint);
    // The endpoint text changed while offline: the desk ID shown is the one saved for it, else
    // none. Answers whether it changed.
    bool showSavedDeskIdFor(const QString& endpoint);
    void loadAdvertised();
    // Registers with the stored identity (or the one waiting to be kept), or as a new device
    // when there is none or the service refuses it. Answers a complete registration.
    QCoro::Task<Registration> registerDesk();
    // Writes the issued identity to the secure store unless it holds it already; when the store
    // fails it is kept in memory for the next registration and KeyringUnavailable is thrown.
    QCoro::Task<void> keepIdentity(QString deviceId, QString token);
    // Takes the issued ids and token (of the current endpoint) and saves the desk ID.
    void adopt(const Registration& registration);
    // The notice of a registration that replaced the identity, once.
    std::optional<QString> takeReRegisteredNotice();
    // The service forgot this device: the stored identity goes.
    QCoro::Task<void> forgetIdentity();
    // The account was deleted with this desk: the stored identity, the device id, token and
    // desk ID go (also the saved desk ID), and the next registration is a new desk's without
    // the "registered again" notice.
    QCoro::Task<void> forgetAfterAccountDeletion();
    // Registers again with the account's credential.
    QCoro::Task<AccountBinding> bindAccount();
    // Registers again while online when the name, capabilities or unattended offer changed.
    QCoro::Task<void> reRegister();
    // Gives this desk a new name (trimmed). While online the service takes it first, and a
    // refusal leaves the old name; offline it is only kept (preference "name") and reaches
    // the service with the next registration. Throws StateError for a name that is not
    // allowed; the same name again does nothing.
    QCoro::Task<void> rename(QString name);
    void setAdvertised(bool value);
    void markOtherAccountReset() { m_otherAccountReset = true; }
    // Withdraws the wake-on-LAN target of the device that `deviceToken` belongs to.
    QCoro::Task<void> deleteWolOf(QString deviceToken, std::optional<QString> deviceId);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<SecureResult> keyringWait(std::function<QCoro::Task<SecureResult>()> call);
    QCoro::Task<void> checkKeyring();
    ApiAuth registerAuth() const;
    void registered(const QString& name, const QStringList& capabilities, ApiAuth auth);
    RegisterRequest registerRequest(const QString& name, const QStringList& capabilities, bool unattended,
                                    const std::optional<QString>& deviceId, const std::optional<QString>& token) const;
    QCoro::Task<Registration> registerWith(nlohmann::ordered_json stored, QString name, QStringList capabilities,
                                           bool unattended);

    IdentityDesk& m_desk;
    ServiceApi& m_api;
    const ServiceLink& m_link;
    SecureStore& m_secrets;
    Preferences& m_preferences;
    Clock& m_clock;
    const LinkTimings& m_timings;
    std::shared_ptr<WakeOnLan> m_wol;

    QString m_deviceId;
    QString m_publicId;
    QString m_token;
    std::optional<QString> m_tokenEndpoint;
    std::optional<QString> m_savedPublicId;
    std::optional<QString> m_savedPublicIdEndpoint;
    std::optional<QString> m_registeredName;
    std::optional<QStringList> m_registeredCapabilities;
    bool m_registeredWithAccount = false;
    bool m_reRegistered = false;
    bool m_otherAccountReset = false;
    std::optional<Identity> m_identityToKeep;
    std::optional<Identity> m_keptIdentity;
    int m_keychainWaits = 0;
    bool m_unattendedAdvertised = false;
};

} // namespace fv
