// The stored account of each service endpoint, the service's account configuration and the
// sign-in gate derived from them.
#include "service/account_state.h"

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "service/client_timings.h"
#include "service/desk_identity.h"
#include "service/endpoint_rules.h"
#include "service/service_credentials.h"
#include "service/web_origin.h"
#include "wire/bounded_json.h"

#include <QPointer>

namespace fv {

using Json = nlohmann::ordered_json;

// Keeps the account and the service's configuration in memory, each beside the key of the endpoint
// it was read for. The getters compare that key with the current one, so a change of endpoint
// hides old values without erasing them. loadAccount fills both, the stored account first and the
// configuration after it. signInGate turns the mode, the signed-in state and two flags into what
// the screens do, and requireSignIn sets those flags and drops the account when the service asks
// for a sign-in.
std::optional<StoredAccount> decodeStoredAccount(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const std::optional<Json> parsed = wire::parseBoundedJson<Json>(text->toStdString());
    if (!parsed)
        return std::nullopt;
    const Json& value = *parsed;
    if (!value.is_object())
        return std::nullopt;
    const auto token = value.find("accountToken");
    // A token of the wrong type or form makes the whole record count as absent, so the desk is
    // signed out instead of sending it.
    if (token == value.end() || !token->is_string()
        || !validServiceToken(QString::fromStdString(token->get<std::string>())))
        return std::nullopt;
    // The account's members lie beside the token in the stored record, so the whole object is
    // passed, whereas signedInWith passes the nested `account` of an answer.
    const auto account = parseAccountInfo(value);
    if (!account)
        return std::nullopt;
    return StoredAccount{*account, QString::fromStdString(token->get<std::string>())};
}

// decodeStoredAccount reads these members back, so names and layout must change in both places
// together.
QString encodeStoredAccount(const QString& accountToken, const AccountInfo& account)
{
    Json value = Json::object();
    value["accountToken"] = accountToken.toStdString();
    value["accountId"] = account.accountId.toStdString();
    value["email"] = account.email.toStdString();
    return QString::fromStdString(value.dump());
}

// Changing the prefix would leave the records already stored under it unfound.
QString accountStorageKey(const QString& endpointKey)
{
    return QStringLiteral("account:") + endpointKey;
}

// Optional accounts, signed out, not required, skipped: blocking is false, show false, canSkip
// true. With signInRequired set as well, blocking and show become true and canSkip false, so an
// earlier skip no longer counts.
SignInGate signInGate(AccountsMode mode, bool signedIn, bool signInRequired, bool skipped)
{
    const bool accountsOn = mode == AccountsMode::optional || mode == AccountsMode::required;
    // An unknown mode also gives the default gate: until the configuration is read, nothing is
    // shown or blocked.
    if (!accountsOn || signedIn)
        return {};
    SignInGate gate;
    gate.blocking = signInRequired || mode == AccountsMode::required;
    gate.show = gate.blocking || !skipped;
    gate.canSkip = !gate.blocking;
    return gate;
}

AccountState::AccountState(ServiceApi& api, DeskIdentity& identity, SecureStore& secrets, Preferences& preferences,
                           Clock& clock, const LinkTimings& timings, QObject* parent)
    : QObject(parent), m_api(api), m_identity(identity), m_secrets(secrets), m_preferences(preferences), m_clock(clock),
      m_timings(timings)
{
}

AccountState::~AccountState() = default;

AccountsMode AccountState::accountsMode() const
{
    return m_accountsModeEndpoint && *m_accountsModeEndpoint == m_api.endpointKey() ? m_accountsMode
                                                                                    : AccountsMode::unknown;
}

bool AccountState::accountsOn() const
{
    const AccountsMode mode = accountsMode();
    return mode == AccountsMode::optional || mode == AccountsMode::required;
}

bool AccountState::signedIn() const
{
    // The key alone is not enough: after forgetAccount, or a read that found no account, it is set
    // beside an empty token.
    return m_accountEndpoint && *m_accountEndpoint == m_api.endpointKey() && !m_accountToken.isEmpty();
}

std::optional<AccountInfo> AccountState::account() const
{
    if (m_accountEndpoint && *m_accountEndpoint == m_api.endpointKey())
        return m_account;
    return std::nullopt;
}

std::optional<ApiCredential> AccountState::credential() const
{
    // Unlike signedIn(), this does not compare with the current endpoint; the key travels with the
    // token so that the user of the credential can.
    if (m_accountToken.isEmpty() || !m_accountEndpoint)
        return std::nullopt;
    return ApiCredential{m_accountToken, *m_accountEndpoint};
}

SignInGate AccountState::gate() const
{
    return signInGate(accountsMode(), signedIn(), m_signInRequired, m_signInSkipped);
}

QString AccountState::webOrigin() const
{
    return webOriginFor(m_api.endpoint(), m_webOriginSetting);
}

QString AccountState::derivedWebOrigin() const
{
    return fv::derivedWebOrigin(m_api.endpoint());
}

void AccountState::setWebOrigin(const QString& text)
{
    const QString value = endpointKeyOf(text.trimmed());
    if (!value.isEmpty() && !safeWebUrl(value))
        throw StateError(endpointRefusedText());
    m_webOriginSetting = value;
    Q_EMIT changed();
    // A failed write is ignored, and the new origin then holds for this run only.
    try {
        m_preferences.setString(QStringLiteral("webOrigin"), value);
    } catch (...) {
    }
}

void AccountState::endpointChanged()
{
    // These members carry no endpoint key, unlike the account and the mode, so they have to be
    // reset by hand.
    m_signInRequired = false;
    m_signInError.clear();
    m_signInSkipped = false;
    // Emits changed() as well, which announces the resets above.
    restartSignIn();
}

void AccountState::skipSignIn()
{
    if (!canSkipSignIn())
        return;
    m_signInSkipped = true;
    Q_EMIT changed();
    Q_EMIT resumeWanted();
}

void AccountState::requestSignIn()
{
    m_signInSkipped = false;
    Q_EMIT changed();
}

void AccountState::setResumeAfterSignIn(bool value)
{
    m_resumeAfterSignIn = value;
}

void AccountState::loadWebOrigin()
{
    m_webOriginSetting = m_preferences.getString(QStringLiteral("webOrigin")).value_or(QString());
}

QCoro::Task<AccountsMode> AccountState::loadAuthConfig()
{
    const QString key = m_api.endpointKey();
    auto asking = m_api.authConfig();
    const AuthConfig config = co_await std::move(asking);
    // The mode returned is then the one known for the new endpoint, or unknown.
    if (m_api.endpointKey() != key)
        co_return accountsMode();
    m_accountsMode = config.accountsMode;
    m_accountsModeEndpoint = key;
    m_codeLength = config.codeLength;
    m_codeTtlSeconds = config.codeTTLSeconds;
    if (m_desk)
        m_desk->authConfigAnnouncement(config.announcement);
    Q_EMIT changed();
    co_return m_accountsMode;
}

QCoro::Task<void> AccountState::loadStoredAccount()
{
    const QString key = m_api.endpointKey();
    // A matching key means the store was read already, even when it held no account, so it is not
    // asked again.
    if (m_accountEndpoint && *m_accountEndpoint == key)
        co_return;
    SecureResult result;
    try {
        auto reading = m_identity.keyring([this, key] { return m_secrets.read(accountStorageKey(key)); });
        result = co_await std::move(reading);
    } catch (...) {
        co_return; // the next call reads again
    }
    if (m_api.endpointKey() != key)
        co_return;
    const auto stored = decodeStoredAccount(result.ok() ? std::optional<QString>(result.value) : std::nullopt);
    m_accountEndpoint = key;
    m_accountToken = stored ? stored->accountToken : QString();
    m_account = stored ? std::optional<AccountInfo>(stored->account) : std::nullopt;
    m_accountDevices.clear();
}

QCoro::Task<void> AccountState::loadAccount()
{
    if (!validEndpoint(m_api.endpoint()))
        co_return;
    {
        auto reading = loadStoredAccount();
        co_await std::move(reading);
    }
    try {
        // A timeout or failure is swallowed: the stored account read above still counts, and the
        // mode stays as it was.
        auto configuring = withTimeout(loadAuthConfig(), m_timings.authConfigLimit, m_clock);
        co_await std::move(configuring);
    } catch (...) {
    }
    Q_EMIT changed();
}

QCoro::Task<void> AccountState::forgetAccount()
{
    // The account may belong to an endpoint that is no longer current; its own key makes sure the
    // matching record is removed.
    const QString key = m_accountEndpoint ? *m_accountEndpoint : m_api.endpointKey();
    if (m_account)
        m_signInEmail = m_account->email;
    m_accountToken.clear();
    m_account.reset();
    m_accountDevices.clear();
    // Leaving the key set beside an empty token marks the endpoint as read, so loadStoredAccount
    // does not bring the account back if the removal fails.
    m_accountEndpoint = key;
    try {
        auto removing = m_identity.keyring([this, key] { return m_secrets.remove(accountStorageKey(key)); });
        co_await std::move(removing);
    } catch (...) {
    }
}

void AccountState::requireSignIn(bool linkBusy)
{
    if (!accountsOn()) {
        // The gate stays open while accounts are off or unknown, so the mode is assumed required
        // at once and the real configuration is read in the background.
        m_accountsMode = AccountsMode::required;
        m_accountsModeEndpoint = m_api.endpointKey();
        // The pointer is a parameter and not a capture: parameters are copied into the coroutine's
        // frame, while captures would die with this temporary lambda at the first wait.
        startDetached([](QPointer<AccountState> self) -> QCoro::Task<void> {
            if (self) {
                auto configuring = self->loadAuthConfig();
                co_await std::move(configuring);
            }
        }(this));
    }
    m_signInRequired = true;
    m_signInSkipped = false;
    // A sign-out or deletion provokes this answer itself: it is not a prompt to sign in.
    if (!m_signingOut)
        m_signInError = QStringLiteral("Sign in to continue.");
    if (linkBusy)
        m_resumeAfterSignIn = true;
    // With neither a token nor an account there is nothing to forget, which spares repeated
    // requests a needless removal from the store.
    if (!m_accountToken.isEmpty() || m_account)
        startDetached(forgetAccount());
}

} // namespace fv
