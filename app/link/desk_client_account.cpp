// The stored account of each service endpoint, the service's account configuration and the
// sign-in gate derived from them.
#include "service/api_error.h"
#include "link/desk_client.h"
#include "service/endpoint_rules.h"
#include "service/link_timing.h"
#include "service/service_credentials.h"
#include "platform/async.h"
#include "platform/secure_store.h"
#include "wire/bounded_json.h"

namespace fv {

std::optional<AccountInfo> parseAccountInfo(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto id = value.find("accountId");
    const auto email = value.find("email");
    if (id == value.end() || email == value.end() || !id->is_string() || !email->is_string())
        return std::nullopt;
    AccountInfo info{QString::fromStdString(id->get<std::string>()), QString::fromStdString(email->get<std::string>())};
    if (info.accountId.isEmpty() || info.email.isEmpty())
        return std::nullopt;
    return info;
}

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
    if (token == value.end() || !token->is_string() || !validServiceToken(QString::fromStdString(token->get<std::string>())))
        return std::nullopt;
    const auto account = parseAccountInfo(value);
    if (!account)
        return std::nullopt;
    return StoredAccount{*account, QString::fromStdString(token->get<std::string>())};
}

QString encodeStoredAccount(const QString& accountToken, const AccountInfo& account)
{
    Json value = Json::object();
    value["accountToken"] = accountToken.toStdString();
    value["accountId"] = account.accountId.toStdString();
    value["email"] = account.email.toStdString();
    return QString::fromStdString(value.dump());
}

QString accountStorageKey(const QString& endpointKey)
{
    return QStringLiteral("account:") + endpointKey;
}

AuthConfig parseAuthConfig(const Json& value)
{
    const Json object = value.is_object() ? value : Json::object();
    AuthConfig config;
    const auto accounts = object.find("accounts");
    if (accounts != object.end() && accounts->is_string()) {
        if (accounts->get<std::string>() == "optional")
            config.accountsMode = AccountsMode::optional;
        else if (accounts->get<std::string>() == "required")
            config.accountsMode = AccountsMode::required;
    }
    const auto whole = [&](const char* key) -> std::optional<std::int64_t> {
        const auto it = object.find(key);
        return it == object.end() ? std::nullopt : _wholeNumber(*it);
    };
    if (const auto length = whole("codeLength"); length && *length >= 4 && *length <= 12)
        config.codeLength = int(*length);
    if (const auto ttl = whole("codeTTLSeconds"); ttl && *ttl >= 1 && *ttl <= std::numeric_limits<int>::max())
        config.codeTTLSeconds = int(*ttl);
    return config;
}

AccountsMode DeskClient::accountsMode() const
{
    return accountsModeEndpoint && *accountsModeEndpoint == endpointKey() ? _accountsMode : AccountsMode::unknown;
}

bool DeskClient::accountsOn() const
{
    const AccountsMode mode = accountsMode();
    return mode == AccountsMode::optional || mode == AccountsMode::required;
}

bool DeskClient::signedIn() const
{
    return accountEndpoint && *accountEndpoint == endpointKey() && !accountToken.isEmpty();
}

std::optional<AccountInfo> DeskClient::account() const
{
    if (accountEndpoint && *accountEndpoint == endpointKey())
        return _account;
    return std::nullopt;
}

bool DeskClient::signInBlocking() const
{
    return accountsOn() && !signedIn() && (signInRequired || accountsMode() == AccountsMode::required);
}

bool DeskClient::showSignIn() const
{
    if (!accountsOn() || signedIn())
        return false;
    return signInBlocking() || !signInSkipped;
}

bool DeskClient::canSkipSignIn() const
{
    return accountsOn() && !signedIn() && !signInBlocking();
}

void DeskClient::skipSignIn()
{
    if (!canSkipSignIn())
        return;
    signInSkipped = true;
    notifyListeners();
    _resumeAfterSignIn();
}

void DeskClient::requestSignIn()
{
    signInSkipped = false;
    notifyListeners();
}

QCoro::Task<AccountsMode> DeskClient::loadAuthConfig()
{
    const QString key = endpointKey();
    Json body;
    bool haveBody = true;
    try {
        {
            auto call1 = _api(QStringLiteral("GET"), QStringLiteral("/v1/auth/config"), std::nullopt, ApiAuth::none);
            body = co_await std::move(call1);
        }
    } catch (const ApiError& error) {
        if (retryableConnectError(std::make_exception_ptr(error)))
            throw;
        haveBody = false;
    }
    if (endpointKey() != key)
        co_return accountsMode();
    const AuthConfig config = parseAuthConfig(haveBody ? body : Json());
    _accountsMode = config.accountsMode;
    accountsModeEndpoint = key;
    codeLength = config.codeLength;
    codeTtlSeconds = config.codeTTLSeconds;
    // The announcement of the configuration belongs to the announcements part.
    notifyListeners();
    co_return _accountsMode;
}

QCoro::Task<void> DeskClient::_loadStoredAccount()
{
    const QString key = endpointKey();
    if (accountEndpoint && *accountEndpoint == key)
        co_return;
    SecureResult result;
    try {
        {
            auto call2 = _keyring([this, key] { return secrets->read(accountStorageKey(key)); });
            result = co_await std::move(call2);
        }
    } catch (...) {
        co_return; // the next call reads again
    }
    if (endpointKey() != key)
        co_return;
    const auto stored = decodeStoredAccount(result.ok() ? std::optional<QString>(result.value) : std::nullopt);
    accountEndpoint = key;
    accountToken = stored ? stored->accountToken : QString();
    _account = stored ? std::optional<AccountInfo>(stored->account) : std::nullopt;
    _accountDevices = Json::array();
}

QCoro::Task<void> DeskClient::loadAccount()
{
    if (!validEndpoint(endpoint))
        co_return;
    {
        auto call3 = _loadStoredAccount();
        co_await std::move(call3);
    }
    try {
        {
            auto call4 = withTimeout(loadAuthConfig(), timings.authConfigLimit, *clock);
            co_await std::move(call4);
        }
    } catch (...) {
    }
    // Refreshing the account's details belongs to the account details part.
    notifyListeners();
}

void DeskClient::_resumeAfterSignIn()
{
    if (!resumeAfterSignIn || signInBlocking() || link().isOnline() || link().isConnecting() || link().socket())
        return;
    resumeAfterSignIn = false;
    startDetached(connect(true));
}

QCoro::Task<void> DeskClient::_forgetAccount()
{
    const QString key = accountEndpoint ? *accountEndpoint : endpointKey();
    if (_account)
        signInEmail = _account->email;
    accountToken.clear();
    _account.reset();
    _accountDevices = Json::array();
    accountEndpoint = key;
    try {
        {
            auto call5 = _keyring([this, key] { return secrets->remove(accountStorageKey(key)); });
            co_await std::move(call5);
        }
    } catch (...) {
    }
}

} // namespace fv
