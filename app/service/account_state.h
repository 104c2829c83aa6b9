#pragma once
// The account side of this desk for the current endpoint: the service's account
// configuration, the account stored in the secure store (one per endpoint), the sign-in gate
// derived from them (whether the screens offer, require or let the user skip signing in, and
// whether the link waits for it), the e-mail sign-in with its second step, sign-out and
// deletion, the account's details and desks, and the address-book calls.
//
// Codes typed by the user go to the service and nowhere else: they are never logged or kept.
//
// Everything read belongs to the endpoint it was read for: after the endpoint changes, the
// configuration is unknown and nobody is signed in until they are read for the new one.
#include "service/account_texts.h"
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

struct StoredAccount {
    AccountInfo account;
    QString accountToken;
};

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

// What the account asks of the desk that owns it: the link, the session and the notice are the
// desk's. Without a desk the account works alone (offline, no session).
class AccountDesk {
public:
    virtual ~AccountDesk() = default;
    // Online, connecting, a reconnect scheduled, or a session held through an outage.
    virtual bool accountLinked() const = 0;
    virtual bool accountOnline() const = 0;
    // Ends the current session with the desk's own stop code, when one runs and no end runs.
    virtual QCoro::Task<void> endSessionForAccount() = 0;
    virtual void cancelReconnect() = 0;
    // Goes offline ("Offline", no reconnect) when online or a socket exists.
    virtual QCoro::Task<void> goOfflineForAccount() = 0;
    // Registers again under the account now signed in.
    virtual QCoro::Task<void> registerUnderAccount() = 0;
    // A connect put off for sign-in goes on when nothing blocks it any more.
    virtual void resumePutOffConnect() = 0;
    virtual QString accountNotice() const = 0;
    virtual void setAccountNotice(const QString& text) = 0;
    // Wake-on-LAN forgets the account's target; drops the wakes of desks that went back to sleep.
    virtual void wolSignedOut() = 0;
    virtual void accountDevicesRead(const QList<AccountDevice>& devices, qint64 sinceMs) = 0;
    // Reads the address book and the history again.
    virtual QCoro::Task<void> refreshLists() = 0;
    // The announcement member of a configuration answer for the current endpoint.
    virtual void authConfigAnnouncement(const nlohmann::ordered_json& announcement) = 0;
};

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
    QString derivedWebOrigin() const;

    // ---- Sign-in steps
    // The view shows the two-step step while `twoStepStep`, else the code step while `codeStep`.
    bool codeStep() const { return m_codeStep; }
    bool twoStepStep() const { return m_twoStepStep; }
    // The challenge of the e-mailed code; none when no usable code exists.
    const std::optional<QString>& signInChallenge() const { return m_signInChallenge; }
    const std::optional<QString>& twoStepChallenge() const { return m_twoStepChallenge; }
    // The earliest time (ms since the epoch) a new code may be asked for.
    std::optional<qint64> resendAt() const { return m_resendAt; }
    // A sign-out or deletion runs.
    bool signingOut() const { return m_signingOut; }
    const std::optional<QString>& deletionChallenge() const { return m_deletionChallenge; }
    std::optional<qint64> deletionResendAt() const { return m_deletionResendAt; }
    // The text for any failure of the account calls.
    QString signInErrorText(std::exception_ptr error) const;

    // ---- Account details
    QList<AccountDevice> accountDevices() const;
    // Without this desk (by device id, else by desk ID before the first registration).
    QList<AccountDevice> otherAccountDevices() const;
    // The first of the other desks whose desk ID is `deskId` without white space.
    std::optional<AccountDevice> accountDeskById(const QString& deskId) const;
    // The text of the last failed refresh, "" otherwise.
    const QString& accountDevicesError() const { return m_accountDevicesError; }
    std::optional<bool> twoStepEnabled() const { return m_twoStepEnabled; }

    // ---- Verbs
    void setDesk(AccountDesk* desk) { m_desk = desk; }
    // Asks the service to e-mail a code to the (normalised) address; refused locally with
    // INVALID_EMAIL when the address is not valid.
    QCoro::Task<void> startSignIn(QString email);
    // Checks the e-mailed code: the desk is signed in, or the two-step step follows.
    QCoro::Task<void> verifySignIn(QString code);
    // Checks the second step with a code normalised by `twoStepCode`.
    QCoro::Task<void> verifyTwoStep(QString code);
    // Back to the e-mail step.
    void restartSignIn();
    // Signs this desk out of its account (nothing when not signed in).
    QCoro::Task<void> signOut();
    QCoro::Task<void> requestDeletionCode();
    QCoro::Task<AccountDeletion> deleteAccount(QString code);
    void cancelDeletion();
    // Reads the account, its desks and its two-step state.
    QCoro::Task<void> refreshAccount();
    // The address-book calls, each followed by a refresh of the lists.
    QCoro::Task<void> saveDevice(QString deskId, QString name);
    QCoro::Task<void> updateDevice(QString entryId, QString deskId, QString name);
    QCoro::Task<void> removeDevice(QString entryId);
    // The endpoint changed: the sign-in starts afresh and nothing of the old one blocks.
    void endpointChanged();
    // Sets the web console origin ("" derives it from the endpoint); refuses an unsafe one.
    void setWebOrigin(const QString& text);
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
    // Asks the service to mail a code: a rate limit moves `resendAt` to when another may be
    // asked for; otherwise the answer's challenge is returned and `resendAt` set from it. None
    // when this object went away meanwhile.
    QCoro::Task<std::optional<QString>> askForCode(QString path, nlohmann::ordered_json body, ApiAuth auth,
                                                   std::optional<qint64> AccountState::*resendAt);
    QCoro::Task<void> signedInWith(nlohmann::ordered_json answer, QString endpointKey);
    QCoro::Task<std::optional<QString>> identityMemberForSignOut(QString member);
    QCoro::Task<std::optional<QString>> deviceTokenForSignOut();
    QCoro::Task<std::optional<QString>> deviceIdForSignOut();
    QCoro::Task<void> endSessionFirst();
    void setNotice(const QString& text);

    AccountDesk* m_desk = nullptr;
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
    std::optional<QString> m_signInChallenge;
    std::optional<QString> m_twoStepChallenge;
    std::optional<qint64> m_resendAt;
    bool m_codeStep = false;
    bool m_twoStepStep = false;
    bool m_signingOut = false;
    std::optional<QString> m_deletionChallenge;
    std::optional<qint64> m_deletionResendAt;
    QList<AccountDevice> m_accountDevices;
    QString m_accountDevicesError;
    std::optional<bool> m_twoStepEnabled;
};

} // namespace fv
