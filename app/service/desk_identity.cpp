// Registering this desk with the service, the identity kept per endpoint in the secure store,
// and the wrapper every secure-store call of the desk goes through.
#include "service/desk_identity.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/json_fields.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "service/account_texts.h"
#include "service/api_error.h"
#include "service/client_timings.h"
#include "service/service_link.h"
#include "service/wake_on_lan.h"
#include "text/capability.h"
#include "text/desk_ids.h"
#include "text/text_rules.h"
#include "platform/errors.h"
#include "wire/bounded_json.h"

#include <QPointer>

namespace fv {

using Json = nlohmann::ordered_json;

DeskIdentity::DeskIdentity(IdentityDesk& desk, ServiceApi& api, const ServiceLink& link, SecureStore& secrets,
                           Preferences& preferences, Clock& clock, const LinkTimings& timings,
                           std::shared_ptr<WakeOnLan> wol, QObject* parent)
    : QObject(parent), m_desk(desk), m_api(api), m_link(link), m_secrets(secrets), m_preferences(preferences),
      m_clock(clock), m_timings(timings), m_wol(std::move(wol))
{
}

DeskIdentity::~DeskIdentity() = default;

std::optional<ApiCredential> DeskIdentity::credential() const
{
    // A token is usable only together with the endpoint it was issued for, so without either half
    // there is no credential.
    if (m_token.isEmpty() || !m_tokenEndpoint)
        return std::nullopt;
    return ApiCredential{m_token, *m_tokenEndpoint};
}

QString DeskIdentity::identityKey() const
{
    // The entry follows the endpoint the API has at the moment of the call. Methods that suspend
    // take the key once beforehand, so that all their steps work on the same entry.
    return QStringLiteral("identity:") + m_api.endpoint();
}

QCoro::Task<SecureResult> DeskIdentity::keyringWait(std::function<QCoro::Task<SecureResult>()> call)
{
    QPointer<DeskIdentity> self(this);
    // Shared between the timer's callback and this coroutine: it records whether the counter was
    // really raised, so that it is lowered exactly then.
    auto counted = std::make_shared<bool>(false);
    auto slow = m_clock.singleShot(m_timings.keychainSlowAfter, [self, counted] {
        if (!self)
            return;
        *counted = true;
        ++self->m_keychainWaits;
        Q_EMIT self->changed();
    });
    // Runs on both the normal and the throwing path, so a raised counter is always taken back.
    // `self` is tested because the object may have gone while the call was suspended.
    const auto settle = [self, counted, &slow] {
        slow.reset();
        if (*counted && self) {
            --self->m_keychainWaits;
            Q_EMIT self->changed();
        }
    };
    SecureResult result;
    try {
        auto calling = call();
        result = co_await std::move(calling);
    } catch (...) {
        settle();
        throw;
    }
    settle();
    co_return result;
}

QCoro::Task<SecureResult> DeskIdentity::keyring(std::function<QCoro::Task<SecureResult>()> action)
{
    auto waiting = keyringWait(std::move(action));
    SecureResult result = co_await std::move(waiting);
    // Only a failed call throws. A result that is neither ok nor failed goes back to the caller,
    // and registerDesk takes it to mean that nothing is stored.
    if (result.failed())
        throw KeyringUnavailable();
    co_return result;
}

QCoro::Task<void> DeskIdentity::checkKeyring()
{
    const QString key = identityKey();
    // Tests the store by writing, before the service is asked for an identity that could not be
    // kept. The write replaces the entry, so registerDesk does it only when no identity is stored
    // or the old one was removed. A leftover "{}" reads back as an empty object, which again leads
    // to a new registration.
    auto probing = keyring([this, key] { return m_secrets.write(key, QStringLiteral("{}")); });
    co_await std::move(probing);
}

void DeskIdentity::loadSavedDeskId(const QString& endpoint)
{
    m_savedPublicIdEndpoint = m_preferences.getString(QStringLiteral("publicIdEndpoint"));
    m_savedPublicId = m_preferences.getString(QStringLiteral("publicId"));
    // An ID belongs to the endpoint that issued it; one saved for a different endpoint is not
    // shown.
    if (m_savedPublicId && m_savedPublicIdEndpoint == std::optional<QString>(endpoint))
        m_publicId = *m_savedPublicId;
}

bool DeskIdentity::showSavedDeskIdFor(const QString& endpoint)
{
    // With another endpoint the shown ID becomes empty rather than staying on the old one. The
    // return value tells whether the shown ID changed.
    const QString shown = m_savedPublicId && m_savedPublicIdEndpoint == std::optional<QString>(endpointKeyOf(endpoint))
        ? *m_savedPublicId
        : QString();
    if (shown == m_publicId)
        return false;
    m_publicId = shown;
    return true;
}

void DeskIdentity::loadAdvertised()
{
    try {
        m_unattendedAdvertised = m_preferences.getBool(QStringLiteral("unattendedAdvertised")).value_or(false);
    } catch (...) {
        m_unattendedAdvertised = false;
    }
}

QStringList DeskIdentity::localCapabilities() const
{
    QStringList out;
    // Files and chat are settled by hostSideCapabilities; control and sound are filtered here. The
    // order is kept, which matters because detailsChanged compares the lists element by element.
    for (const QString& capability : hostSideCapabilities(m_desk.canOfferFiles(), m_desk.canOfferChat())) {
        if (capability == wireName(Capability::inputControl) && !m_desk.canOfferControl())
            continue;
        if (capability == wireName(Capability::audioListen) && !m_desk.canOfferSound())
            continue;
        out << capability;
    }
    return out;
}

ApiAuth DeskIdentity::registerAuth() const
{
    return m_desk.registersWithAccount() ? ApiAuth::account : ApiAuth::device;
}

void DeskIdentity::registered(const QString& registeredAs, const QStringList& capabilities, ApiAuth auth)
{
    // Records what was sent, not what the service answered; detailsChanged measures the desk's
    // present state against it.
    m_registeredName = registeredAs;
    m_registeredCapabilities = capabilities;
    m_registeredWithAccount = auth == ApiAuth::account;
}

bool DeskIdentity::detailsChanged() const
{
    return m_registeredName != std::optional<QString>(m_desk.registrationName())
        || m_registeredCapabilities != std::optional<QStringList>(localCapabilities());
}

bool DeskIdentity::registrationStale() const
{
    return detailsChanged() || m_desk.offersUnattended() != m_unattendedAdvertised;
}

void DeskIdentity::setAdvertised(bool value)
{
    // Set in memory first, so the value holds for this run even when saving it fails.
    m_unattendedAdvertised = value;
    try {
        m_preferences.setBool(QStringLiteral("unattendedAdvertised"), value);
    } catch (...) {
    }
}

RegisterRequest DeskIdentity::registerRequest(const QString& name, const QStringList& capabilities, bool unattended,
                                              const std::optional<QString>& id,
                                              const std::optional<QString>& deviceToken) const
{
    RegisterRequest request;
    request.name = name;
    request.platform = m_desk.registrationPlatform();
    request.capabilities = capabilities;
    request.deviceId = id;
    request.token = deviceToken;
    // The field is sent when unattended access is on, or when it is off but was last advertised as
    // on, so that the service learns of the withdrawal. Off and never advertised leaves it out.
    if (unattended || m_unattendedAdvertised)
        request.unattended = unattended;
    return request;
}

QCoro::Task<Registration> DeskIdentity::registerWith(Json stored, QString name, QStringList capabilities,
                                                     bool unattended)
{
    const ApiAuth auth = registerAuth();
    std::optional<QString> id;
    std::optional<QString> deviceToken;
    // Id and token go out together or not at all. An entry with an id but no readable token is
    // reported as damaged instead of being registered as a new desk.
    if (stored.contains("deviceId") && !stored["deviceId"].is_null()) {
        id = textAt(stored, "deviceId");
        deviceToken = textAt(stored, "token");
        if (!id || !deviceToken)
            throw FormatError(QStringLiteral("The stored identity of this desk is damaged"));
    }
    auto registering = m_api.registerDevice(registerRequest(name, capabilities, unattended, id, deviceToken), auth);
    const Registration answer = co_await std::move(registering);
    // Only after a successful answer, and with the values that were sent: the desk's name or
    // capabilities may have changed while the call was suspended.
    registered(name, capabilities, auth);
    co_return answer;
}

QCoro::Task<Registration> DeskIdentity::registerDesk()
{
    // Key and endpoint are taken before the first suspension, so reading, removing and comparing
    // all refer to one endpoint.
    const QString key = identityKey();
    const QString endpoint = m_api.endpoint();
    auto reading = keyring([this, key] { return m_secrets.read(key); });
    const SecureResult read = co_await std::move(reading);
    Json stored = Json::object();
    if (read.ok()) {
        std::optional<Json> parsed = wire::parseBoundedJson<Json>(read.value.toStdString());
        // A damaged entry stops the registration and stays in the store; it is not quietly
        // replaced by a new identity.
        if (!parsed || !parsed->is_object())
            throw FormatError(QStringLiteral("The stored identity of this desk is damaged"));
        stored = std::move(*parsed);
        const auto storedId = textAt(stored, "deviceId");
        const auto storedToken = textAt(stored, "token");
        // Remembers what the store holds, so that keepIdentity can skip writing the same identity
        // again.
        m_keptIdentity = storedId && storedToken ? std::optional<Identity>(Identity{*storedId, endpoint, *storedToken})
                                                 : std::nullopt;
    } else {
        m_keptIdentity.reset();
        // An identity the store refused earlier is still in memory. Using it here registers the
        // desk under its existing id instead of creating another one, but only for the endpoint
        // that issued it.
        if (m_identityToKeep && m_identityToKeep->endpoint == endpoint) {
            stored["deviceId"] = m_identityToKeep->deviceId.toStdString();
            stored["token"] = m_identityToKeep->token.toStdString();
        }
    }
    // Taken once and used for both the first attempt and a new registration after a refusal.
    const bool unattended = m_desk.offersUnattended();
    const QString name = m_desk.registrationName();
    const QStringList capabilities = localCapabilities();
    const auto complete = [](const Registration& answer) {
        if (!answer.complete())
            throw FormatError(QStringLiteral("The service returned an unreadable registration"));
        return answer;
    };

    // No identity at all: the store is tested first, then the desk registers without id and token.
    if (stored.empty()) {
        {
            auto probing = checkKeyring();
            co_await std::move(probing);
        }
        auto registering = registerWith(Json::object(), name, capabilities, unattended);
        const Registration answer = co_await std::move(registering);
        co_return complete(answer);
    }

    try {
        auto registering = registerWith(stored, name, capabilities, unattended);
        const Registration answer = co_await std::move(registering);
        co_return complete(answer);
    } catch (const ApiError& error) {
        // Two refusals give up the stored identity: 409 because it belongs to another account, and
        // 401 unless the service merely asks for a sign-in. Every other error is rethrown and
        // leaves the identity in place. The cleanup follows after the handler, since co_await is
        // not allowed inside one.
        if (error.status == 409 && error.code == QLatin1String("DEVICE_OTHER_ACCOUNT"))
            m_otherAccountReset = true;
        else if (error.status == 401 && error.code != QLatin1String("SIGN_IN_REQUIRED"))
            m_otherAccountReset = false;
        else
            throw;
    }
    // The service refused the stored identity: it goes, and the desk registers as new.
    const auto oldToken = textAt(stored, "token");
    // Needs the old token, so it comes before the identity is dropped. After a 401 it is skipped,
    // as the service has just refused that token.
    if (m_otherAccountReset && oldToken && !oldToken->isEmpty()) {
        auto deleting = deleteWolOf(*oldToken, textAt(stored, "deviceId"));
        co_await std::move(deleting);
    }
    m_wol->onSignedOut();
    m_keptIdentity.reset();
    {
        auto removing = keyring([this, key] { return m_secrets.remove(key); });
        co_await std::move(removing);
    }
    // Cleared as well, or the next registerDesk would find the store empty and bring the refused
    // identity back from memory.
    m_identityToKeep.reset();
    m_token.clear();
    m_tokenEndpoint.reset();
    // Makes takeReRegisteredNotice report the changed ID; `m_otherAccountReset`, set above,
    // chooses the wording.
    m_reRegistered = true;
    {
        auto probing = checkKeyring();
        co_await std::move(probing);
    }
    auto registering = registerWith(Json::object(), name, capabilities, unattended);
    const Registration answer = co_await std::move(registering);
    co_return complete(answer);
}

QCoro::Task<void> DeskIdentity::keepIdentity(QString id, QString deviceToken)
{
    const Identity identity{id, m_api.endpoint(), deviceToken};
    // The store already holds exactly this identity, so the write is spared and an older unsaved
    // one is no longer needed.
    if (m_keptIdentity && *m_keptIdentity == identity) {
        m_identityToKeep.reset();
        co_return;
    }
    Json record = Json::object();
    record["deviceId"] = id.toStdString();
    record["token"] = deviceToken.toStdString();
    const QString key = identityKey();
    const QString text = QString::fromStdString(record.dump());
    try {
        auto writing = keyring([this, key, text] { return m_secrets.write(key, text); });
        co_await std::move(writing);
    } catch (const KeyringUnavailable&) {
        // Kept in memory for the next registerDesk, which picks it up when the store has no entry.
        // The error still goes on, so the caller learns that nothing was saved.
        m_identityToKeep = identity;
        throw;
    }
    m_identityToKeep.reset();
    m_keptIdentity = identity;
}

void DeskIdentity::adopt(const Registration& registration)
{
    // Read once, so the token's endpoint key and the saved endpoint are derived from the same
    // value. The saved ID and its endpoint are set as a pair, in memory and in the preferences,
    // because loadSavedDeskId compares them together.
    const QString endpoint = m_api.endpoint();
    m_deviceId = registration.deviceId.value_or(QString());
    m_publicId = registration.publicId.value_or(QString());
    m_token = registration.token.value_or(QString());
    m_tokenEndpoint = endpointKeyOf(endpoint);
    m_savedPublicId = m_publicId;
    m_savedPublicIdEndpoint = endpoint;
    m_preferences.setString(QStringLiteral("publicId"), m_publicId);
    m_preferences.setString(QStringLiteral("publicIdEndpoint"), endpoint);
}

std::optional<QString> DeskIdentity::takeReRegisteredNotice()
{
    if (!m_reRegistered)
        return std::nullopt;
    // The notice is handed out once: both flags are cleared, and the next call returns none until
    // the desk has been registered again.
    m_reRegistered = false;
    const QString text = m_otherAccountReset
        ? QStringLiteral(
            "This device belongs to another account. This device was registered again, so its Farolivent ID changed.")
        : QStringLiteral("This device was registered again, so its Farolivent ID changed.");
    m_otherAccountReset = false;
    return text;
}

QCoro::Task<void> DeskIdentity::forgetIdentity()
{
    m_wol->onSignedOut();
    m_keptIdentity.reset();
    // Calls the store directly instead of through keyring() and ignores a failure, so the identity
    // in memory is given up even when the entry cannot be removed.
    try {
        auto removing = m_secrets.remove(identityKey());
        co_await std::move(removing);
    } catch (...) {
    }
    m_identityToKeep.reset();
    m_reRegistered = true;
}

QCoro::Task<void> DeskIdentity::forgetAfterAccountDeletion()
{
    QPointer<DeskIdentity> self(this);
    {
        auto forgetting = forgetIdentity();
        co_await std::move(forgetting);
    }
    // The object may have been destroyed during the suspension; the members below may be touched
    // only while it exists.
    if (!self)
        co_return;
    // Takes back the flag forgetIdentity has just set: after a deleted account there is no notice
    // about a changed ID.
    m_reRegistered = false;
    m_otherAccountReset = false;
    m_token.clear();
    m_tokenEndpoint.reset();
    m_deviceId.clear();
    m_publicId.clear();
    m_savedPublicId.reset();
    m_savedPublicIdEndpoint.reset();
    try {
        // The endpoint goes only when the first call returns true, so a saved ID that stays does
        // not lose the endpoint it belongs to.
        if (m_preferences.remove(QStringLiteral("publicId")))
            m_preferences.remove(QStringLiteral("publicIdEndpoint"));
    } catch (...) {
    }
    Q_EMIT changed();
}

QCoro::Task<AccountBinding> DeskIdentity::bindAccount()
{
    const QString name = m_desk.registrationName();
    const QStringList capabilities = localCapabilities();
    const bool unattended = m_desk.offersUnattended();
    // Failures of the registration become a result instead of an exception: another account has
    // its own value, other refusals carry the text of accountErrorText, and the rest carry that of
    // connectErrorMessage.
    try {
        auto registering = m_api.registerDevice(registerRequest(name, capabilities, unattended, m_deviceId, m_token),
                                                ApiAuth::account);
        const Registration answer = co_await std::move(registering);
        // The answer may bring a new token; without one the present token stays in use.
        if (answer.token)
            m_token = *answer.token;
        registered(name, capabilities, ApiAuth::account);
        // Started without waiting for it, so the binding is reported as done regardless of how the
        // wake-on-LAN step ends.
        if (m_link.isOnline())
            startDetached(
                m_wol->onAuthenticated(m_link.serviceFeatures(), m_deviceId, m_api.endpointKey(), true, std::nullopt));
        co_return AccountBinding{AccountBinding::Result::bound, {}};
    } catch (const ApiError& error) {
        if (error.code == QLatin1String("DEVICE_OTHER_ACCOUNT"))
            co_return AccountBinding{AccountBinding::Result::otherAccount, {}};
        co_return AccountBinding{AccountBinding::Result::failed, accountErrorText(error)};
    } catch (...) {
        co_return AccountBinding{AccountBinding::Result::failed,
                                 connectErrorMessage(std::current_exception(), m_api.endpoint())};
    }
}

QCoro::Task<void> DeskIdentity::reRegister()
{
    const bool unattended = m_desk.offersUnattended();
    if (!m_link.isOnline())
        co_return;
    // Skipped only when unattended access is off, was not advertised as on, and neither name nor
    // capabilities differ. With unattended access on, each call registers again.
    if (!unattended && !m_unattendedAdvertised && !detailsChanged())
        co_return;
    const QString name = m_desk.registrationName();
    const QStringList capabilities = localCapabilities();
    const ApiAuth auth = registerAuth();
    auto registering = m_api.registerDevice(registerRequest(name, capabilities, unattended, m_deviceId, m_token), auth);
    const Registration answer = co_await std::move(registering);
    if (answer.token)
        m_token = *answer.token;
    registered(name, capabilities, auth);
    // Updated only after the answer: a failed call throws before this line and leaves the old
    // value, so registrationStale still sees the difference.
    if (unattended || m_unattendedAdvertised)
        setAdvertised(unattended);
}

QCoro::Task<void> DeskIdentity::rename(QString name)
{
    // Trimmed before checking and comparing, so added spaces alone do not count as a new name.
    const QString chosen = trimJs(name);
    if (const auto refused = nameError(chosen))
        throw StateError(*refused);
    if (chosen == m_desk.registrationName())
        co_return;
    // The service comes first: if it refuses, the exception leaves the saved name as it was.
    // Offline, the name is only kept locally.
    if (m_link.isOnline()) {
        QPointer<DeskIdentity> self(this);
        const bool unattended = m_desk.offersUnattended();
        const QStringList capabilities = localCapabilities();
        const ApiAuth auth = registerAuth();
        auto registering = m_api.registerDevice(registerRequest(chosen, capabilities, unattended, m_deviceId, m_token),
                                                auth);
        const Registration answer = co_await std::move(registering);
        if (!self)
            co_return;
        if (answer.token)
            m_token = *answer.token;
        registered(chosen, capabilities, auth);
    }
    // A failed save is ignored, and the desk is still told of the new name.
    try {
        m_preferences.setString(QStringLiteral("name"), chosen);
    } catch (...) {
    }
    m_desk.registrationRenamed(chosen);
}

QCoro::Task<void> DeskIdentity::deleteWolOf(QString deviceToken, std::optional<QString> id)
{
    {
        auto deleting = m_api.deleteWol(std::move(deviceToken));
        co_await std::move(deleting);
    }
    // Has to match the key under which the report was noted: endpoint key "K" and id "d1" give
    // "wolReported:K#d1", and without an id the part from "#" on is missing. Reached only when the
    // service call did not throw.
    const QString key = QStringLiteral("wolReported:") + m_api.endpointKey()
        + (id ? QLatin1Char('#') + *id : QString());
    try {
        m_preferences.remove(key);
    } catch (...) {
    }
    m_wol->onSignedOut();
}

} // namespace fv
