#pragma once
// The account side of this desk for the current endpoint: the service's account
// configuration, the account stored in the secure store (one per endpoint), and the sign-in
// gate derived from them (whether the screens offer, require or let the user skip signing in,
// and whether the link waits for it).
//
// Everything read belongs to the endpoint it was read for: after the endpoint changes, the
// configuration is unknown and nobody is signed in until they are read for the new one.
#include "service/service_api.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace fv {

class Clock;
class DeskIdentity;
class Preferences;
class SecureStore;
struct LinkTimings;

struct AccountInfo {
    QString accountId;
    QString email;
    bool operator==(const AccountInfo&) const = default;
};

struct StoredAccount {
    AccountInfo account;
    QString accountToken;
};

// A JSON object whose `accountId` and `email` are non-empty strings.
std::optional<AccountInfo> parseAccountInfo(const nlohmann::ordered_json& value);
std::optional<StoredAccount> decodeStoredAccount(const std::optional<QString>& text);
QString encodeStoredAccount(const QString& accountToken, const AccountInfo& account);
QString accountStorageKey(const QString& endpointKey);

// What the screens do about signing in.
struct SignInGate {
    bool show = false;     // the sign-in page is shown
    bool canSkip = false;  // the user may go on without an account
    bool blocking = false; // nothing goes online until the user signs in
    bool operator==(const SignInGate&) const = default;
};
// The gate for accounts in `mode`, whether the desk is signed in, whether the service asked
// for a sign-in, and whether the user skipped the offer.
SignInGate signInGate(AccountsMode mode, bool signedIn, bool signInRequired, bool skipped);

class AccountState : public QObject {
    Q_OBJECT
public:
    // `timings` belong to the owner and outlive the account state; secure-store calls go
    // through the identity's keyring wrapper.
    AccountState(ServiceApi& api, DeskIdentity& identity, SecureStore& secrets, Preferences& preferences, Clock& clock,
                 const LinkTimings& timings, QObject* parent = nullptr);
    ~AccountState() override;

    // ---- State, for the current endpoint
    AccountsMode accountsMode() const;
    bool accountsOn() const;
    bool signedIn() const;
    std::optional<AccountInfo> account() const;
    // The account token with the endpoint it belongs to, for signing requests.
    std::optional<ApiCredential> credential() const;
    int codeLength() const { return m_codeLength; }
    int codeTtlSeconds() const { return m_codeTtlSeconds; }
    SignInGate gate() const;
    bool signInBlocking() const { return gate().blocking; }
    bool showSignIn() const { return gate().show; }
    bool canSkipSignIn() const { return gate().canSkip; }
    // The service asked for a sign-in; cleared by nothing but a later sign-in.
    bool signInRequired() const { return m_signInRequired; }
    bool signInSkipped() const { return m_signInSkipped; }
    const QString& signInError() const { return m_signInError; }
    // The link waits for a sign-in (or a skip) to go online.
    bool resumeAfterSignIn() const { return m_resumeAfterSignIn; }
    // The e-mail of the account last forgotten, for the next sign-in.
    const QString& signInEmail() const { return m_signInEmail; }
    // The web origin preference ("webOrigin"), and the origin of the web pages it gives for
    // the current endpoint.
    const QString& webOriginSetting() const { return m_webOriginSetting; }
    QString webOrigin() const;

    // ---- Verbs
    // The user goes on without an account (when that is allowed): `resumeWanted` follows.
    void skipSignIn();
    void requestSignIn();
    void setResumeAfterSignIn(bool value);
    void loadWebOrigin();
    // Reads the configuration; an answer for an endpoint that is no longer current is
    // dropped. Retryable failures are thrown.
    QCoro::Task<AccountsMode> loadAuthConfig();
    // Reads the stored account of the current endpoint once; a failed store reads again next time.
    QCoro::Task<void> loadStoredAccount();
    // Both, the configuration within `authConfigLimit` and without throwing.
    QCoro::Task<void> loadAccount();
    // The stored account goes (in memory and in the secure store).
    QCoro::Task<void> forgetAccount();
    // The service asked for a sign-in: accounts count as required until the configuration
    // says otherwise, the stored account goes, and the link resumes after the sign-in when
    // it was busy (`linkBusy`).
    void requireSignIn(bool linkBusy);

Q_SIGNALS:
    void changed();
    // A skipped sign-in lets a put-off connect go on.
    void resumeWanted();

private:
    ServiceApi& m_api;
    DeskIdentity& m_identity;
    SecureStore& m_secrets;
    Preferences& m_preferences;
    Clock& m_clock;
    const LinkTimings& m_timings;

    AccountsMode m_accountsMode = AccountsMode::unknown;
    std::optional<QString> m_accountsModeEndpoint;
    int m_codeLength = 6;
    int m_codeTtlSeconds = 600;
    QString m_accountToken;
    std::optional<AccountInfo> m_account;
    std::optional<QString> m_accountEndpoint;
    bool m_signInRequired = false;
    bool m_signInSkipped = false;
    QString m_signInError;
    bool m_resumeAfterSignIn = false;
    QString m_signInEmail;
    QString m_webOriginSetting;
};

} // namespace fv
