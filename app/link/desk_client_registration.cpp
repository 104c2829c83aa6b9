// Registering this desk with the service, the identity kept per endpoint in the secure store,
// and the wrapper every secure-store call of the client goes through.
#include "service/api_error.h"
#include "text/capability.h"
#include "link/desk_client.h"
#include "platform/json_fields.h"
#include "service/service_credentials.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "wire/bounded_json.h"

namespace fv {

// Runs a secure-store call and counts it in keychainWaits only while it is slow. A call that ends
// before timings.keychainSlowAfter changes no count and notifies nobody.
QCoro::Task<SecureResult> DeskClient::_keyringWait(std::function<QCoro::Task<SecureResult>()> call)
{
    QPointer<DeskClient> self(this);
    // Shared by the timer callback and settle(), so the count is lowered only if this very call
    // raised it.
    auto counted = std::make_shared<bool>(false);
    auto slow = clock->singleShot(timings.keychainSlowAfter, [self, counted] {
        if (!self)
            return;
        *counted = true;
        ++self->keychainWaits;
        self->notifyListeners();
    });
    // Must run on both the normal and the throwing path, or a slow call would stay counted for
    // good. The timer is dropped first, so it cannot raise the count after the call has ended.
    const auto settle = [self, counted, &slow] {
        slow.reset();
        if (*counted && self) {
            --self->keychainWaits;
            self->notifyListeners();
        }
    };
    SecureResult result;
    try {
        {
            auto call65 = call();
            result = co_await std::move(call65);
        }
    } catch (...) {
        settle();
        throw;
    }
    settle();
    co_return result;
}

// Turns a failed result into KeyringUnavailable. A result that is neither ok nor failed is
// returned, which lets _register() tell a missing record from a store that does not work.
QCoro::Task<SecureResult> DeskClient::_keyring(std::function<QCoro::Task<SecureResult>()> action)
{
    auto call66 = _keyringWait(std::move(action));
    SecureResult result = co_await std::move(call66);
    if (result.failed())
        throw KeyringUnavailable();
    co_return result;
}

// Proves that the store can be written before the service is asked for a new device; otherwise a
// device could be created whose token cannot be kept. The "{}" left behind reads back as an empty
// object, which _register() treats as no identity.
QCoro::Task<void> DeskClient::_checkKeyring()
{
    const QString key = identityKey();
    {
        auto call67 = _keyring([this, key] { return secrets->write(key, QStringLiteral("{}")); });
        co_await std::move(call67);
    }
}

QStringList DeskClient::localCapabilities() const
{
    QStringList out;
    // Keeps the order of hostSideCapabilities(), which matters because _detailsChanged() compares
    // the lists element by element.
    for (const QString& capability : hostSideCapabilities()) {
        if (capability == wireName(Capability::inputControl) && !inputAvailable)
            continue;
        if (capability == wireName(Capability::audioListen) && !(audioGuard && audioGuard->audio))
            continue;
        out << capability;
    }
    return out;
}

ApiAuth DeskClient::_registerAuth() const
{
    return accountsOn() && signedIn() ? ApiAuth::account : ApiAuth::device;
}

// Remembers what was actually sent, not the current settings, so a name changed while the request
// was under way still shows up as a difference in _detailsChanged().
void DeskClient::_registered(const QString& registeredAs, const QStringList& capabilities, ApiAuth auth)
{
    registeredName = registeredAs;
    registeredCapabilities = capabilities;
    registeredWithAccount = auth == ApiAuth::account;
}

bool DeskClient::_detailsChanged() const
{
    // Before the first registration both remembered values are empty optionals, which differ from
    // any real value, so the details count as changed.
    return registeredName != std::optional<QString>(name) || registeredCapabilities != std::optional<QStringList>(localCapabilities());
}

bool DeskClient::_registrationStale() const
{
    return _detailsChanged() || unattendedSupported() != unattendedAdvertised;
}

void DeskClient::_setAdvertised(bool value)
{
    // Set before the preference is written, so the running client has the right value even if
    // saving it fails.
    unattendedAdvertised = value;
    try {
        preferences->setBool(QStringLiteral("unattendedAdvertised"), value);
    } catch (...) {
    }
}

QCoro::Task<Json> DeskClient::_postRegister(Json body, ApiAuth auth)
{
    {
        auto call68 = _api(QStringLiteral("POST"), QStringLiteral("/v1/devices/register"), std::move(body), auth);
        co_return co_await std::move(call68);
    }
}

Json DeskClient::_registerBody(const QString& registerName, const QStringList& capabilities, bool unattended,
                               const std::optional<QString>& id, const std::optional<QString>& deviceToken) const
{
    Json body = Json::object();
    body["name"] = registerName.toStdString();
    body["platform"] = platform.toStdString();
    body["capabilities"] = jsonTexts(capabilities);
    if (id)
        body["deviceId"] = id->toStdString();
    if (deviceToken)
        body["token"] = deviceToken->toStdString();
    // False is sent only to withdraw an earlier true. With unattended false and
    // unattendedAdvertised true the body says false; with both false the member is left out.
    if (unattended || unattendedAdvertised)
        body["unattended"] = unattended;
    return body;
}

QCoro::Task<Json> DeskClient::_registerWith(Json identity, const QString& registerName, const QStringList& capabilities,
                                            bool unattended)
{
    // Fixed before the request, so _registered() records the authorization that was used even if
    // the user signs in or out during the wait.
    const ApiAuth auth = _registerAuth();
    std::optional<QString> id;
    std::optional<QString> deviceToken;
    // An id without a readable token is refused before anything is sent. An object without an id
    // registers a new device.
    if (identity.contains("deviceId") && !identity["deviceId"].is_null()) {
        id = textAt(identity, "deviceId");
        deviceToken = textAt(identity, "token");
        if (!id || !deviceToken)
            throw FormatError(QStringLiteral("The stored identity of this desk is damaged"));
    }
    auto call69 = _postRegister(_registerBody(registerName, capabilities, unattended, id, deviceToken), auth);
    const Json answer = co_await std::move(call69);
    if (!answer.is_object())
        throw FormatError(QStringLiteral("The service returned an unreadable registration"));
    // Reached only with an object as the answer. Its id and token are not examined here; that is
    // left to the caller.
    _registered(registerName, capabilities, auth);
    co_return answer;
}

// Registers with the stored identity if there is one, and as a new device otherwise. If the
// service rejects that identity in one of two known ways, it is discarded and a single new
// registration follows; other errors go to the caller.
QCoro::Task<Json> DeskClient::_register()
{
    const QString key = identityKey();
    auto call70 = _keyring([this, key] { return secrets->read(key); });
    const SecureResult read = co_await std::move(call70);
    Json stored = Json::object();
    if (read.ok()) {
        std::optional<Json> parsed = wire::parseBoundedJson<Json>(read.value.toStdString());
        if (!parsed || !parsed->is_object())
            throw FormatError(QStringLiteral("The stored identity of this desk is damaged"));
        stored = std::move(*parsed);
        const auto storedId = textAt(stored, "deviceId");
        const auto storedToken = textAt(stored, "token");
        // Mirrors what the store holds, so _keepIdentity() can skip writing an identical record. A
        // record lacking the id or the token leaves it empty.
        keptIdentity = storedId && storedToken ? std::optional<Identity>(Identity{*storedId, endpoint, *storedToken}) : std::nullopt;
    } else {
        keptIdentity.reset();
        // With no record in the store, an identity that _keepIdentity() could not write earlier is
        // used from memory, but only for the endpoint that issued it.
        if (identityToKeep && identityToKeep->endpoint == endpoint) {
            stored["deviceId"] = identityToKeep->deviceId.toStdString();
            stored["token"] = identityToKeep->token.toStdString();
        }
    }
    // These three are read once, so the first attempt and the one after a reset send the same
    // details even if the settings change in between.
    const bool unattended = unattendedSupported();
    const QString registerName = name;
    const QStringList capabilities = localCapabilities();

    if (stored.empty()) {
        {
            auto call71 = _checkKeyring();
            co_await std::move(call71);
        }
        {
            auto call72 = _registerWith(Json::object(), registerName, capabilities, unattended);
            co_return co_await std::move(call72);
        }
    }

    // The handler only decides, because C++ does not allow co_await inside a catch block; the
    // clean-up that has to wait follows after it.
    bool reset = false;
    try {
        {
            auto call73 = _registerWith(stored, registerName, capabilities, unattended);
            co_return co_await std::move(call73);
        }
    } catch (const ApiError& error) {
        // A 409 with this code means the device belongs to another account. A 401 means the
        // identity is no longer accepted, except for SIGN_IN_REQUIRED, where the identity is kept
        // and the error passed on.
        if (error.status == 409 && error.code == QLatin1String("DEVICE_OTHER_ACCOUNT")) {
            otherAccountReset = true;
            reset = true;
        } else if (error.status == 401 && error.code != QLatin1String("SIGN_IN_REQUIRED")) {
            otherAccountReset = false;
            reset = true;
        } else {
            throw;
        }
    }
    Q_ASSERT(reset);
    const auto oldToken = textAt(stored, "token");
    // Done while the old token is still at hand, since the delete request is authorized with it.
    // After a 401 it is skipped, as that token was just refused.
    if (otherAccountReset && oldToken && !oldToken->isEmpty())
        {
            auto call74 = _deleteWolOf(*oldToken, textAt(stored, "deviceId"));
            co_await std::move(call74);
        }
    wol->onSignedOut();
    keptIdentity.reset();
    {
        // If the store fails here, the exception leaves before the token in memory is cleared and
        // before a new device is registered.
        auto call75 = _keyring([this, key] { return secrets->remove(key); });
        co_await std::move(call75);
    }
    identityToKeep.reset();
    token.clear();
    tokenEndpoint.reset();
    reRegistered = true;
    {
        auto call76 = _checkKeyring();
        co_await std::move(call76);
    }
    {
        auto call77 = _registerWith(Json::object(), registerName, capabilities, unattended);
        co_return co_await std::move(call77);
    }
}

namespace {

// A new device token from a later registration; one outside the limits is refused and the
// token in use stays.
QString issuedToken(const QString& text)
{
    if (!validServiceToken(text))
        throw FormatError(QStringLiteral("The service returned an unreadable registration"));
    return text;
}

} // namespace

QCoro::Task<void> DeskClient::_keepIdentity(QString id, QString deviceToken)
{
    const Identity identity{id, endpoint, deviceToken};
    // The same id, token and endpoint are already in the store, so nothing is written and a
    // leftover from an earlier failed write is dropped.
    if (keptIdentity && *keptIdentity == identity) {
        identityToKeep.reset();
        co_return;
    }
    Json record = Json::object();
    record["deviceId"] = id.toStdString();
    record["token"] = deviceToken.toStdString();
    const QString key = identityKey();
    const QString text = QString::fromStdString(record.dump());
    try {
        {
            auto call78 = _keyring([this, key, text] { return secrets->write(key, text); });
            co_await std::move(call78);
        }
    } catch (const KeyringUnavailable&) {
        // Held in memory so that a later registration can still use this identity; the caller
        // learns of the failure from the rethrown exception.
        identityToKeep = identity;
        throw;
    }
    identityToKeep.reset();
    keptIdentity = identity;
}

QCoro::Task<void> DeskClient::_forgetIdentity()
{
    wol->onSignedOut();
    keptIdentity.reset();
    // Unlike the reset in _register(), a failed removal does not stop the caller here: the fields
    // below are still updated.
    try {
        {
            auto call79 = secrets->remove(identityKey());
            co_await std::move(call79);
        }
    } catch (...) {
    }
    identityToKeep.reset();
    reRegistered = true;
}

// Registers the existing id and token again, this time with the account's authorization, which
// ties the device to the account. Failures are shown as the notice and not thrown to the caller.
QCoro::Task<void> DeskClient::_bindAccount()
{
    const QString registerName = name;
    const QStringList capabilities = localCapabilities();
    const bool unattended = unattendedSupported();
    try {
        auto call80 = _postRegister(
            _registerBody(registerName, capabilities, unattended, deviceId, token), ApiAuth::account);
        const Json answer = co_await std::move(call80);
        // An answer without a token leaves the present one in use. A malformed one throws before
        // _registered() runs, so the binding is not recorded.
        if (const auto issued = textAt(answer, "token"))
            token = issuedToken(*issued);
        _registered(registerName, capabilities, ApiAuth::account);
        // Tells wake-on-LAN of the sign-in without a new connection. The empty last argument means
        // that nothing is known about a stored target, so that state is left alone.
        if (link().isOnline())
            startDetached(wol->onAuthenticated(link().serviceFeatures(), deviceId, endpointKey(), true, std::nullopt));
    } catch (const ApiError& error) {
        if (error.code == QLatin1String("DEVICE_OTHER_ACCOUNT")) {
            QPointer<DeskClient> self(this);
            // The pointer is a parameter and not a capture: parameters are kept in the coroutine's
            // frame, while captures would vanish with the temporary lambda at the first wait. The
            // order matters too, as the wake target is deleted with the old token and id before
            // the identity is forgotten, and connect() comes last.
            startDetached([](QPointer<DeskClient> self) -> QCoro::Task<void> {
                if (!self)
                    co_return;
                if (!self->token.isEmpty())
                    {
                        auto call81 = self->_deleteWolOf(self->token, self->deviceId);
                        co_await std::move(call81);
                    }
                if (!self)
                    co_return;
                {
                    auto call82 = self->disconnect(QStringLiteral("Offline"), false);
                    co_await std::move(call82);
                }
                if (!self)
                    co_return;
                {
                    auto call83 = self->_forgetIdentity();
                    co_await std::move(call83);
                }
                if (!self)
                    co_return;
                self->otherAccountReset = true;
                startDetached(self->connect(true));
            }(self));
            co_return;
        }
        notice = serviceText(error, error.message);
        notifyListeners();
    } catch (...) {
        notice = _readableError(std::current_exception());
        notifyListeners();
    }
}

QCoro::Task<void> DeskClient::_reRegister()
{
    const bool unattended = unattendedSupported();
    if (!link().isOnline())
        co_return;
    // Nothing is sent when the service already has the current details and unattended access is
    // neither on now nor advertised before.
    if (!unattended && !unattendedAdvertised && !_detailsChanged())
        co_return;
    const QString registerName = name;
    const QStringList capabilities = localCapabilities();
    const ApiAuth auth = _registerAuth();
    auto call84 = _postRegister(_registerBody(registerName, capabilities, unattended, deviceId, token), auth);
    const Json answer = co_await std::move(call84);
    if (const auto issued = textAt(answer, "token"))
        token = issuedToken(*issued);
    _registered(registerName, capabilities, auth);
    // Saved only after the service has answered. After a withdrawal the value is false, so the
    // next call returns early unless the details have changed.
    if (unattended || unattendedAdvertised)
        _setAdvertised(unattended);
}

// Removes the wake target on a best-effort basis. The local traces are cleared whether or not the
// service could be reached, so callers can go on with their reset. The token is passed in because
// it may differ from the one in use.
QCoro::Task<void> DeskClient::_deleteWolOf(QString deviceToken, std::optional<QString> id)
{
    try {
        HttpRequest request;
        request.method = "DELETE";
        request.url = QUrl(endpoint + QStringLiteral("/v1/devices/me/wol"));
        request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + deviceToken.toUtf8()));
        request.headerLimitMs = timings.wolDeleteLimit;
        // The limit set on the request covers the headers only; this one bounds the whole
        // exchange, so a stalled answer cannot hold up the reset.
        auto call85 = withTimeout(http->send(std::move(request)), timings.wolDeleteLimit, *clock);
        const HttpAnswer answer = co_await std::move(call85);
        Q_UNUSED(answer); // a status of 400 or more counts as "Not deleted"; either way nothing follows
    } catch (...) {
    }
    // The key is kept per endpoint and device: endpoint key "a" with id "7" gives
    // "wolReported:a#7", and without an id "wolReported:a".
    const QString key = QStringLiteral("wolReported:") + endpointKey() + (id ? QLatin1Char('#') + *id : QString());
    try {
        preferences->remove(key);
    } catch (...) {
    }
    wol->onSignedOut();
}

} // namespace fv
