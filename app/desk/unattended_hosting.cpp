/*
 * Holds a host's settings for unattended access, decides which sign-in methods a controller may be
 * offered, and checks the answers it sends back. load() must have read the policy record before
 * any change is accepted or any access is permitted by decide(). Changes go through applyPolicy(),
 * which stores a changed copy first and only then makes it current and signals it. A sign-in runs
 * through verify() and, where a code was asked for, through verifyCode(), which releases the
 * outcome kept from the first step. Wrong passwords and wrong codes are counted per device in two
 * separate lockout states, each saved under its own record.
 */
#include "desk/unattended_hosting.h"

#include "desk/unattended_secrets.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/json_fields.h"
#include "platform/random.h"
#include "platform/secure_store.h"
#include "service/device_identity.h"

#include <QPointer>

namespace fv {

namespace {

const QString audioListen = QStringLiteral("audio.listen");

// Rethrows the stored exception to learn its type. ClientError is caught first so that its own
// text is shown; something that is not a std::exception gives "unknown error". The pointer must
// not be null.
QString saveError(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ClientError& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace

// Returns an empty decision when hosting is unsupported, disabled or paused, or when neither a
// grant nor a password exists. Capabilities of the grant and of the password are pooled here,
// because the method the controller will pick is not known yet; verify() later returns only those
// of the method used.
UnattendedDecision decideUnattended(const UnattendedPolicy& policy, const QString& controllerDeviceId,
                                    const QStringList& requested, const QStringList& local, bool supported)
{
    if (!supported || !policy.enabled || policy.paused)
        return {};
    UnattendedDecision out;
    QStringList allowed;
    if (const TrustedDevice* grant = policy.grantFor(controllerDeviceId)) {
        out.methods << QStringLiteral("device-key");
        allowed << grant->capabilities;
    }
    if (policy.password) {
        out.methods << QStringLiteral("password");
        allowed << policy.passwordCapabilities;
    }
    if (out.methods.isEmpty())
        return {};
    // Sound is taken out whatever the grant or the password lists, so unattended access never
    // carries it.
    allowed.removeAll(audioListen);
    out.permitted = true;
    // The result keeps the order of the request and drops repeats. If files.send, audio.listen and
    // files.send are requested, and both are local and granted, the result is files.send once.
    // Access can be permitted with an empty list.
    for (const QString& capability : requested)
        if (local.contains(capability) && allowed.contains(capability) && !out.capabilities.contains(capability))
            out.capabilities << capability;
    return out;
}

UnattendedHosting::UnattendedHosting(Setup setup, QObject* parent) : QObject(parent), m_setup(std::move(setup)) {}

// ---- Records

QCoro::Task<void> UnattendedHosting::write(QString key, Json value)
{
    if (!m_setup.store)
        throw KeyringUnavailable();
    auto writing = m_setup.store->write(key, QString::fromStdString(value.dump()));
    const SecureResult result = co_await std::move(writing);
    if (!result.ok())
        throw KeyringUnavailable();
}

// Reads the policy and then both lockout records. A policy record that was never written counts as
// a successful read of the defaults, while a failed or unreadable one sets m_readFailed, which
// blocks changes and makes decide() refuse.
QCoro::Task<void> UnattendedHosting::load()
{
    if (!m_setup.store) {
        m_readFailed = true;
        co_return;
    }
    // The object can be deleted while a read is awaited. Each wait is therefore followed by a
    // check of this pointer before a member is touched again.
    QPointer<UnattendedHosting> self(this);
    auto reading = m_setup.store->read(unattendedPolicyRecord);
    const SecureResult policy = co_await std::move(reading);
    if (!self)
        co_return;
    std::optional<UnattendedPolicy> read;
    if (policy.notFound())
        read = UnattendedPolicy{};
    else if (policy.ok())
        read = UnattendedPolicy::fromJson(Json::parse(policy.value.toStdString(), nullptr, false));
    m_readFailed = !read;
    if (read) {
        m_policy = std::move(*read);
        m_loaded = true;
    }
    // Lockout records that do not read start empty.
    const QString lockKeys[] = {unattendedLockoutRecord, unattendedCodesRecord};
    for (int i = 0; i < 2; ++i) {
        auto lockRead = m_setup.store->read(lockKeys[i]);
        const SecureResult lock = co_await std::move(lockRead);
        if (!self)
            co_return;
        if (lock.ok())
            if (auto restored = LockoutState::fromJson(Json::parse(lock.value.toStdString(), nullptr, false)))
                *(i == 0 ? &m_lockout : &m_codeLockout) = std::move(*restored);
    }
    Q_EMIT changed();
}

// Writes the current policy as it stands, without a copy or signals. verifyCode() uses it to keep
// the last used code step. The endpoint is filled in only while it is unset, so a stored one is
// not overwritten.
QCoro::Task<void> UnattendedHosting::savePolicy()
{
    if (!m_policy.endpoint && m_setup.endpoint)
        m_policy.endpoint = m_setup.endpoint();
    auto writing = write(unattendedPolicyRecord, m_policy.toJson());
    co_await std::move(writing);
}

// Without this check, a change made after a failed read would be applied to defaults and written
// over the user's stored settings.
void UnattendedHosting::requirePolicyLoaded() const
{
    if (m_readFailed || !m_loaded)
        throw StateError(QStringLiteral("Your unattended settings could not be read yet. Use Retry, then try again."));
}

// Every settings change comes through here. The change is made on a copy, so a failed save leaves
// the policy in force untouched, sets the notice and throws StateError. The effect tells listeners
// whose access ends: all of it, or that of one principal.
QCoro::Task<void> UnattendedHosting::applyPolicy(std::function<void(UnattendedPolicy&)> change, PolicyChange effect)
{
    requirePolicyLoaded();
    // The copy shares the password and authenticator objects with the current policy. Unrelated
    // changes thus keep their pointers equal, which verify() and verifyCode() rely on when they
    // compare them after a wait.
    UnattendedPolicy next = m_policy;
    change(next);
    if (!next.endpoint && m_setup.endpoint)
        next.endpoint = m_setup.endpoint();
    QPointer<UnattendedHosting> self(this);
    // The failure is kept rather than handled in the catch block, so that the check for a deleted
    // object comes before the notice is written.
    std::exception_ptr failure;
    try {
        auto writing = write(unattendedPolicyRecord, next.toJson());
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_notice = QStringLiteral("Could not save the change: ") + saveError(failure);
        Q_EMIT changed();
        throw StateError(m_notice);
    }
    // The new policy is in place before the signals go out, so that listeners who read it back see
    // the change.
    m_policy = std::move(next);
    m_notice.clear();
    Q_EMIT policyApplied(effect);
    Q_EMIT changed();
}

// ---- The settings

QCoro::Task<void> UnattendedHosting::setEnabled(bool enabled)
{
    // Switching off ends all access through the effect; switching on passes false and ends none.
    return applyPolicy([enabled](UnattendedPolicy& p) { p.enabled = enabled; }, {.all = !enabled});
}

QCoro::Task<void> UnattendedHosting::setPaused(bool paused)
{
    return applyPolicy([paused](UnattendedPolicy& p) { p.paused = paused; }, {.all = paused});
}

// Does nothing, and writes nothing, when hosting is not paused.
QCoro::Task<void> UnattendedHosting::resume()
{
    if (!m_policy.paused)
        return []() -> QCoro::Task<void> { co_return; }();
    return setPaused(false);
}

QCoro::Task<void> UnattendedHosting::setPassword(QString password)
{
    // Checked here as well as in applyPolicy(), so that no hash is computed for a change that
    // would be refused anyway.
    requirePolicyLoaded();
    QPointer<UnattendedHosting> self(this);
    auto making = makePasswordHash(password, m_setup.random ? *m_setup.random : RandomSource::system());
    PasswordHash hash = co_await std::move(making);
    if (!self)
        co_return;
    // Read after the hashing wait, so it names the password in force at that moment. The text has
    // the same form as the principal verify() gives out for a password sign-in, which lets
    // sessions opened with the old password be matched.
    const std::optional<QString> former = m_policy.password
        ? std::optional<QString>(QStringLiteral("password:") + m_policy.password->id)
        : std::nullopt;
    auto shared = std::make_shared<const PasswordHash>(std::move(hash));
    auto applying = applyPolicy([shared](UnattendedPolicy& p) { p.password = shared; }, {.revoked = former});
    co_await std::move(applying);
}

QCoro::Task<void> UnattendedHosting::removePassword()
{
    const std::optional<QString> former = m_policy.password
        ? std::optional<QString>(QStringLiteral("password:") + m_policy.password->id)
        : std::nullopt;
    return applyPolicy([](UnattendedPolicy& p) { p.password.reset(); }, {.revoked = former});
}

// The new secret stays in memory only, and an authenticator already in the policy remains valid
// until confirmAuthenticator() succeeds. A second call replaces the pending secret.
QString UnattendedHosting::startAuthenticator()
{
    m_pendingSecret = newAuthenticatorSecret(m_setup.random ? *m_setup.random : RandomSource::system());
    Q_EMIT changed();
    return m_pendingSecret;
}

void UnattendedHosting::cancelAuthenticator()
{
    m_pendingSecret.clear();
    Q_EMIT changed();
}

// Puts the pending secret into the policy once a code proves that the user's app holds it. A wrong
// code returns false and leaves the secret pending, so the user can try again; a failed save
// throws and leaves it pending too.
QCoro::Task<bool> UnattendedHosting::confirmAuthenticator(QString code)
{
    requirePolicyLoaded();
    const auto key = base32Decode(m_pendingSecret);
    if (m_pendingSecret.isEmpty() || !key)
        co_return false;
    const qint64 now = m_setup.clock->nowMs();
    // No last step is passed because this secret has not accepted a code before.
    const auto step = Totp::matchStep(*key, Json(code.trimmed().toStdString()), now, std::nullopt);
    if (!step)
        co_return false;
    auto config = std::make_shared<TotpConfig>();
    config->secret = m_pendingSecret;
    config->createdAt = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
    // The confirming code is used: it cannot sign anyone in.
    config->lastStep = *step;
    QPointer<UnattendedHosting> self(this);
    auto applying = applyPolicy([config](UnattendedPolicy& p) { p.totp = config; });
    co_await std::move(applying);
    if (self) {
        m_pendingSecret.clear();
        Q_EMIT changed();
    }
    co_return true;
}

QCoro::Task<void> UnattendedHosting::removeAuthenticator()
{
    return applyPolicy([](UnattendedPolicy& p) { p.totp.reset(); });
}

// Removes the device's grant and names its principal, in the form verify() uses for device-key
// sign-ins. An unknown device changes no grant, but the policy is still saved and signalled.
QCoro::Task<void> UnattendedHosting::revoke(QString deviceId)
{
    return applyPolicy(
        [deviceId](UnattendedPolicy& p) {
            std::erase_if(p.grants, [&](const TrustedDevice& g) { return g.deviceId == deviceId; });
        },
        {.revoked = QStringLiteral("device:") + deviceId});
}

QCoro::Task<void> UnattendedHosting::setMonitor(std::optional<QString> monitor)
{
    return applyPolicy([monitor](UnattendedPolicy& p) { p.monitor = monitor; });
}

// Adds a grant and returns whether the device had one already. The old grant is erased first, so a
// device id has at most one, and its principal is revoked only when there was something to
// replace.
QCoro::Task<bool> UnattendedHosting::trust(TrustedDevice device)
{
    const bool had = m_policy.grantFor(device.deviceId) != nullptr;
    const QString id = device.deviceId;
    auto applying = applyPolicy(
        [device](UnattendedPolicy& p) {
            std::erase_if(p.grants, [&](const TrustedDevice& g) { return g.deviceId == device.deviceId; });
            p.grants.push_back(device);
        },
        {.revoked = had ? std::optional<QString>(QStringLiteral("device:") + id) : std::nullopt});
    co_await std::move(applying);
    co_return had;
}

// An unset callback counts as unsupported. Unlike decideUnattended(), this does not look at the
// pause.
bool UnattendedHosting::enrollable() const
{
    return m_setup.supported && m_setup.supported() && m_policy.enabled;
}

QCoro::Task<bool> UnattendedHosting::trustDevice(QString deviceId, QString publicId, QString name, QString publicKey,
                                                 QStringList capabilities)
{
    TrustedDevice device;
    device.deviceId = deviceId;
    device.publicId = publicId;
    device.name = name;
    device.publicKey = publicKey;
    device.capabilities = capabilities;
    device.createdAt = QDateTime::fromMSecsSinceEpoch(m_setup.clock->nowMs(), Qt::UTC);
    // Trusting a device with files.send also lets it send files without a prompt; without that
    // capability the flag stays false.
    device.filesWithoutAsking = capabilities.contains(QStringLiteral("files.send"));
    auto trusting = trust(device);
    const bool replaced = co_await std::move(trusting);
    co_return replaced;
}

bool UnattendedHosting::holdsAuthenticatorKey(const QString& text) const
{
    return m_policy.totp && textHoldsSecret(text, m_policy.totp->secret);
}

// ---- The verifier

UnattendedDecision UnattendedHosting::decide(const QString& controllerDeviceId, const QStringList& requested,
                                             const QStringList& local) const
{
    const bool supported = m_setup.supported && m_setup.supported();
    // A policy that is not loaded, or whose last read failed, is treated as unsupported, which
    // gives the empty decision.
    return decideUnattended(m_policy, controllerDeviceId, requested, local, supported && m_loaded && !m_readFailed);
}

// Narrows the offered methods by the device's lockout. A lock that holds without the password flag
// leaves no method; one that holds only with it removes the password and keeps the device key
// usable.
QStringList UnattendedHosting::methodsFor(const QString& deviceId, const QStringList& methods) const
{
    const qint64 now = m_setup.clock->nowMs();
    if (m_lockout.check(deviceId, now, false).locked)
        return {};
    if (m_lockout.check(deviceId, now, true).locked) {
        QStringList out = methods;
        out.removeAll(QStringLiteral("password"));
        return out;
    }
    return methods;
}

// Seconds left of a lock that applies to password sign-in, or none when the device is not locked.
std::optional<qint64> UnattendedHosting::lockFor(const QString& deviceId) const
{
    const LockStatus status = m_lockout.check(deviceId, m_setup.clock->nowMs(), true);
    return status.locked ? std::optional<qint64>(status.seconds) : std::nullopt;
}

std::optional<qint64> UnattendedHosting::codeLockFor(const QString& deviceId) const
{
    const LockStatus status = m_codeLockout.check(deviceId, m_setup.clock->nowMs(), true);
    return status.locked ? std::optional<qint64>(status.seconds) : std::nullopt;
}

// Checks one answer to an exchange. No value means the message is ignored, because the exchange
// was answered already or the nonce differs; any other result is final. The transcript is the text
// the controller's signature must cover.
QCoro::Task<std::optional<AuthOutcome>> UnattendedHosting::verify(std::shared_ptr<HostAuthSession> exchange,
                                                                  Json message, std::optional<QString> transcript)
{
    if (exchange->responded || textAt(message, "nonce") != exchange->nonce)
        co_return std::nullopt;
    // Set before the first wait, so a second answer arriving while a password is being checked is
    // ignored. A wrong nonce returns earlier and does not use up the exchange.
    exchange->responded = true;
    const qint64 now = m_setup.clock->nowMs();
    if (exchange->expired(now))
        co_return AuthOutcome::failure(QStringLiteral("timeout"));
    const auto method = textAt(message, "method");
    if (!method || !exchange->methods.contains(*method))
        co_return AuthOutcome::failure(QStringLiteral("unsupported"));
    const Json publicKey = message.value("publicKey", Json());
    const Json signature = message.value("signature", Json());
    const QString device = exchange->controllerDeviceId;

    // Enrolment only proves that the controller holds the private key for the public key it
    // offers. No grant is consulted or created here: the outcome carries the key and no allowed
    // capabilities.
    if (exchange->purpose == QLatin1String("enroll")) {
        if (*method == QLatin1String("device-key") && transcript) {
            if (!verifyTranscript(publicKey, signature, *transcript))
                co_return AuthOutcome::failure(QStringLiteral("bad_credentials"));
            AuthOutcome ok;
            ok.ok = true;
            ok.principal = QStringLiteral("enroll:") + device;
            ok.publicKey = QString::fromStdString(publicKey.get<std::string>());
            co_return ok;
        }
        co_return AuthOutcome::failure(QStringLiteral("unsupported"));
    }

    // A device-key answer is stopped only by a lock that covers all methods, a password answer
    // also by a password lock.
    const bool password = *method == QLatin1String("password");
    if (const LockStatus lock = m_lockout.check(device, now, password); lock.locked)
        co_return AuthOutcome::lockedOut(lock.seconds);
    if (!m_policy.enabled || !transcript)
        co_return AuthOutcome::failure(QStringLiteral("unsupported"));

    if (*method == QLatin1String("device-key")) {
        const TrustedDevice* grant = m_policy.grantFor(device);
        const auto offered = publicKey.is_string()
            ? decodeBase64Url(QString::fromStdString(publicKey.get<std::string>()), 32)
            : std::nullopt;
        const auto held = grant ? decodeBase64Url(grant->publicKey, 32) : std::nullopt;
        // The offered key must equal the one stored in the grant, compared as 32 decoded bytes.
        // The signature check below uses the offered key, so without this comparison any self-made
        // key pair would pass.
        if (!grant || !offered || !held || !sameBytes(*offered, *held))
            co_return AuthOutcome::failure(QStringLiteral("not_trusted"));
        if (!verifyTranscript(publicKey, signature, *transcript))
            co_return AuthOutcome::failure(QStringLiteral("bad_credentials"));
        AuthOutcome ok;
        ok.ok = true;
        ok.principal = QStringLiteral("device:") + device;
        ok.allowed = grant->capabilities;
        co_return ok;
    }

    // This copy keeps the hash alive through the wait even if the password is changed meanwhile,
    // and later serves to detect that change.
    const std::shared_ptr<const PasswordHash> verifier = m_policy.password;
    if (!verifier)
        co_return AuthOutcome::failure(QStringLiteral("unsupported"));
    QPointer<UnattendedHosting> self(this);
    bool match = false;
    // An answer without a password text is not checked, but counts as a failed attempt below.
    if (const auto offered = textAt(message, "password")) {
        auto checking = verifyPassword(*verifier, *offered);
        match = co_await std::move(checking);
    }
    if (!self)
        co_return AuthOutcome::failure(QStringLiteral("unsupported"));
    // The time is taken again because checking the password takes a while, and the lockout should
    // count from the end of it.
    const qint64 t = m_setup.clock->nowMs();
    if (match) {
        m_lockout.recordSuccess(device, t);
        auto saving = write(unattendedLockoutRecord, m_lockout.toJson());
        co_await std::move(saving);
        // A password replaced or removed during the waits must not let anyone in, even though the
        // old one matched.
        if (!self || m_policy.password != verifier)
            co_return AuthOutcome::failure(QStringLiteral("bad_credentials"));
        AuthOutcome ok;
        ok.ok = true;
        ok.principal = QStringLiteral("password:") + verifier->id;
        ok.allowed = m_policy.passwordCapabilities;
        co_return ok;
    }
    m_lockout.recordFailure(device, t, exchange->controllerName);
    // The failure is stored before the answer is returned, so restarting the host does not reset
    // the count.
    auto saving = write(unattendedLockoutRecord, m_lockout.toJson());
    co_await std::move(saving);
    if (!self)
        co_return AuthOutcome::failure(QStringLiteral("bad_credentials"));
    // This failure may be the one that triggers the lock. The controller then gets the waiting
    // time instead of the number of attempts left.
    if (const LockStatus lock = m_lockout.check(device, t, true); lock.locked)
        co_return AuthOutcome::lockedOut(lock.seconds);
    AuthOutcome wrong = AuthOutcome::failure(QStringLiteral("bad_credentials"));
    wrong.remaining = m_lockout.remaining(device, t);
    co_return wrong;
}

// Checks the code that follows a first step which already succeeded. No value means no code was
// asked for or one was already used. Each request for a code allows one answer, even if that
// answer is late or wrong.
QCoro::Task<std::optional<AuthOutcome>> UnattendedHosting::verifyCode(std::shared_ptr<HostAuthSession> exchange,
                                                                      Json code)
{
    if (!exchange->codeAsked || exchange->codeUsed)
        co_return std::nullopt;
    exchange->codeUsed = true;
    const qint64 now = m_setup.clock->nowMs();
    // The expiry moment itself is too late: with an expiry of 60000, an answer at 59999 is checked
    // and one at 60000 times out.
    if (exchange->codeExpiresAt && now >= *exchange->codeExpiresAt)
        co_return AuthOutcome::failure(QStringLiteral("timeout"));
    const QString device = exchange->controllerDeviceId;
    if (const LockStatus lock = m_codeLockout.check(device, now, true); lock.locked)
        co_return AuthOutcome::lockedOut(lock.seconds);
    const std::shared_ptr<TotpConfig> config = m_policy.totp;
    const auto key = config ? config->secretBytes() : std::nullopt;
    if (!m_policy.enabled || !config || !key || !exchange->pendingOutcome)
        co_return AuthOutcome::failure(QStringLiteral("unsupported"));
    // The last accepted step goes in so that a code already used is not accepted again.
    const auto step = Totp::matchStep(*key, code, now, config->lastStep);
    QPointer<UnattendedHosting> self(this);
    if (!step) {
        m_codeLockout.recordFailure(device, now, exchange->controllerName);
        auto saving = write(unattendedCodesRecord, m_codeLockout.toJson());
        co_await std::move(saving);
        if (!self)
            co_return AuthOutcome::failure(QStringLiteral("bad_credentials"));
        if (const LockStatus lock = m_codeLockout.check(device, now, true); lock.locked)
            co_return AuthOutcome::lockedOut(lock.seconds);
        AuthOutcome wrong = AuthOutcome::failure(QStringLiteral("bad_credentials"));
        wrong.remaining = m_codeLockout.remaining(device, now);
        co_return wrong;
    }
    // Set before the saves are awaited, so the same code in a parallel exchange already meets the
    // new last step. The config object is shared with copies of the policy, so a settings change
    // being saved meanwhile carries it too.
    config->lastStep = *step;
    m_codeLockout.recordSuccess(device, now);
    {
        auto saving = write(unattendedCodesRecord, m_codeLockout.toJson());
        co_await std::move(saving);
    }
    if (!self)
        co_return AuthOutcome::failure(QStringLiteral("bad_credentials"));
    {
        // Saves the policy with the used step, so that the code stays used after a restart.
        auto saving = savePolicy();
        co_await std::move(saving);
    }
    // If the authenticator was removed or replaced during the saves, the code belongs to a secret
    // no longer in force and the sign-in fails.
    if (!self || m_policy.totp != config)
        co_return AuthOutcome::failure(QStringLiteral("bad_credentials"));
    // The code adds no rights of its own: principal and capabilities are those the first step
    // earned.
    co_return *exchange->pendingOutcome;
}

} // namespace fv
