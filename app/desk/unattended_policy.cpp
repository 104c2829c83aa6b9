/*
 * Converts the unattended policy and its nested records to JSON and back, and looks up what a
 * signed-in principal may do. Writing starts at the policy, which asks each grant, the password
 * verifier and the authenticator for their own JSON; reading follows the same tree. A nested
 * reader answers none for a record it cannot use, and the policy reader then leaves that part out
 * and keeps the rest. Types are checked before a value is taken out, because the JSON library
 * throws when asked for the wrong one.
 */
#include "desk/unattended_policy.h"

#include "desk/unattended_secrets.h"
#include "platform/json_fields.h"
#include "service/device_identity.h"

namespace fv {

namespace {

// An unset text is written as an explicit null, so the key is present in the record either way.
Json textOrNull(const std::optional<QString>& text)
{
    return text ? Json(text->toStdString()) : Json();
}

// Only a real JSON boolean counts: 1 or "true" gives the fallback, as a missing key does.
bool boolAt(const Json& object, const char* key, bool fallback)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Reads a whole number from 1 to 4294967295. A number written as 3.0 is a float to the JSON
// library and gives none.
std::optional<quint32> positiveAt(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    // An unsigned value too large for qint64 turns negative here, so the lower bound below refuses
    // it as well.
    const auto value = it->get<qint64>();
    if (value < 1 || value > 0xFFFFFFFFLL)
        return std::nullopt;
    return quint32(value);
}

} // namespace

QString isoUtc(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// "2026-01-01T14:00:00+02:00" gives 12:00 UTC. A text without an offset is taken by Qt as local
// time before the conversion.
std::optional<QDateTime> parseIsoUtc(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

// ---- Trusted devices

Json TrustedDevice::toJson() const
{
    Json out;
    out["deviceId"] = deviceId.toStdString();
    out["publicId"] = publicId.toStdString();
    out["name"] = name.toStdString();
    out["publicKey"] = publicKey.toStdString();
    out["capabilities"] = jsonTexts(capabilities);
    out["createdAt"] = isoUtc(createdAt).toStdString();
    // Written only when on; the reader takes a missing key as off, so both states survive a round
    // trip.
    if (filesWithoutAsking)
        out["filesWithoutAsking"] = true;
    return out;
}

std::optional<TrustedDevice> TrustedDevice::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto deviceId = textAt(value, "deviceId");
    const auto publicKey = textAt(value, "publicKey");
    // A grant is useless without the ID it is looked up by and a key that decodes, so either
    // failing drops it. The decoding is only a test: the key is kept as text.
    if (!deviceId || deviceId->isEmpty() || !publicKey || !decodeBase64Url(*publicKey, 32))
        return std::nullopt;
    TrustedDevice out;
    out.deviceId = *deviceId;
    out.publicId = textAt(value, "publicId").value_or(QString());
    out.name = textAt(value, "name").value_or(QString());
    out.publicKey = *publicKey;
    out.capabilities = textsAt(value, "capabilities");
    const auto created = value.find("createdAt");
    // A missing or unreadable date leaves an invalid QDateTime and does not cost the device its
    // grant.
    out.createdAt = created != value.end() ? parseIsoUtc(*created).value_or(QDateTime()) : QDateTime();
    out.filesWithoutAsking = boolAt(value, "filesWithoutAsking", false);
    return out;
}

// ---- The password verifier

Json PasswordHash::toJson() const
{
    Json out;
    // The algorithm and version are constants that `fromJson` insists on; 19 is 0x13. The costs
    // are written per record, so a verifier made before a change of the defaults is still checked
    // at its own cost.
    out["alg"] = "argon2id";
    out["v"] = 19;
    out["m"] = m;
    out["t"] = t;
    out["p"] = p;
    out["salt"] = encodeBase64Url(salt).toStdString();
    out["hash"] = encodeBase64Url(hash).toStdString();
    out["id"] = id.toStdString();
    return out;
}

std::optional<PasswordHash> PasswordHash::fromJson(const Json& value)
{
    if (!value.is_object() || textAt(value, "alg") != QStringLiteral("argon2id"))
        return std::nullopt;
    const auto version = value.find("v");
    if (version == value.end() || !version->is_number_integer() || version->get<qint64>() != 19)
        return std::nullopt;
    // The bounds below run in order: once lanes are capped at 64, `8 * *p` is at most 512 and
    // cannot overflow. With 4 lanes the least memory is 32 KiB, far under the default of 65536.
    const auto m = positiveAt(value, "m");
    const auto t = positiveAt(value, "t");
    const auto p = positiveAt(value, "p");
    // Argon2 needs at least 8 KiB per lane; a record beyond the read-back bounds would let a
    // damaged or planted record make every password check take gigabytes or minutes.
    if (!m || !t || !p || *p > maxParallelism || *t > maxIterations || *m > maxMemoryKiB || *m < 8 * *p)
        return std::nullopt;
    // A missing salt is decoded as an empty text and so fails the 8-byte minimum, which is also
    // the least Argon2 accepts.
    const auto salt = decodeBase64Url(textAt(value, "salt").value_or(QString()));
    const auto hash = decodeBase64Url(textAt(value, "hash").value_or(QString()));
    // The ID must not be empty, since `takesFilesFrom` compares it with what follows "password:"
    // in a principal.
    const auto id = textAt(value, "id");
    if (!salt || salt->size() < 8 || !hash || !id || id->isEmpty())
        return std::nullopt;
    PasswordHash out;
    out.m = *m;
    out.t = *t;
    out.p = *p;
    out.salt = *salt;
    // A stored hash of another length is kept as it is: it simply never matches.
    out.hash = *hash;
    out.id = *id;
    return out;
}

// ---- The authenticator

Json TotpConfig::toJson() const
{
    Json out;
    out["secret"] = secret.toStdString();
    out["createdAt"] = isoUtc(createdAt).toStdString();
    // Null until a code has been accepted; the reader takes anything but an integer as no step.
    out["lastStep"] = lastStep ? Json(*lastStep) : Json();
    return out;
}

std::optional<TotpConfig> TotpConfig::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto secret = textAt(value, "secret");
    // Decoded only to see that it can be; the text is stored unchanged and `secretBytes` decodes
    // it again on each call.
    if (!secret || !base32Decode(*secret))
        return std::nullopt;
    TotpConfig out;
    out.secret = *secret;
    const auto created = value.find("createdAt");
    out.createdAt = created != value.end() ? parseIsoUtc(*created).value_or(QDateTime()) : QDateTime();
    const auto last = value.find("lastStep");
    if (last != value.end() && last->is_number_integer())
        out.lastStep = last->get<qint64>();
    return out;
}

std::optional<QByteArray> TotpConfig::secretBytes() const
{
    return base32Decode(secret);
}

// ---- The policy

const TrustedDevice* UnattendedPolicy::grantFor(const QString& deviceId) const
{
    // The pointer leads into `grants`, so it must not be kept across a change of that list.
    for (const auto& grant : grants)
        if (grant.deviceId == deviceId)
            return &grant;
    return nullptr;
}

bool UnattendedPolicy::takesFilesFrom(const QString& principal) const
{
    const QString filesSend = QStringLiteral("files.send");
    const QString devicePrefix = QStringLiteral("device:");
    const QString passwordPrefix = QStringLiteral("password:");
    if (principal.startsWith(devicePrefix)) {
        // "device:abc" looks up the grant for "abc". Removing the grant or its "files.send"
        // capability ends the permission even while the choice stays on.
        const TrustedDevice* device = grantFor(principal.mid(devicePrefix.size()));
        return device && device->filesWithoutAsking && device->capabilities.contains(filesSend);
    }
    // The ID ties the principal to one verifier: `makePasswordHash` draws a new one, so a
    // principal signed in with a replaced password no longer matches.
    if (principal.startsWith(passwordPrefix))
        return password && principal.mid(passwordPrefix.size()) == password->id && passwordFilesWithoutAsking
            && passwordCapabilities.contains(filesSend);
    return false;
}

Json UnattendedPolicy::toJson() const
{
    Json out;
    // The number follows the content: 2 with an authenticator, 1 without. `fromJson` below does
    // not look at it.
    out["v"] = totp ? 2 : 1;
    out["enabled"] = enabled;
    Json list = Json::array();
    for (const auto& grant : grants)
        list.push_back(grant.toJson());
    out["grants"] = list;
    out["password"] = password ? password->toJson() : Json();
    out["passwordCapabilities"] = jsonTexts(passwordCapabilities);
    out["monitor"] = textOrNull(monitor);
    out["startAtLogin"] = startAtLogin;
    out["endpoint"] = textOrNull(endpoint);
    out["paused"] = paused;
    out["consentAt"] = consentAt ? Json(isoUtc(*consentAt).toStdString()) : Json();
    // Any JSON value may stand here. Unset is written as null, which is why the reader treats null
    // as unset.
    out["consentVersion"] = consentVersion.value_or(Json());
    out["totp"] = totp ? totp->toJson() : Json();
    if (passwordFilesWithoutAsking)
        out["passwordFilesWithoutAsking"] = true;
    return out;
}

// Only a value that is not an object fails as a whole. An empty object gives a policy that is
// disabled, not paused and without grants, with `startAtLogin` on.
std::optional<UnattendedPolicy> UnattendedPolicy::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    UnattendedPolicy out;
    out.enabled = boolAt(value, "enabled", false);
    out.startAtLogin = boolAt(value, "startAtLogin", true);
    out.paused = boolAt(value, "paused", false);
    out.passwordFilesWithoutAsking = boolAt(value, "passwordFilesWithoutAsking", false);
    // Grants that read keep their order, and duplicates are not merged; `grantFor` then answers
    // with the first.
    if (const auto grants = value.find("grants"); grants != value.end() && grants->is_array())
        for (const auto& item : *grants)
            if (auto grant = TrustedDevice::fromJson(item))
                out.grants.push_back(std::move(*grant));
    // No password is stored as null, which `PasswordHash::fromJson` refuses, so the pointer stays
    // empty.
    if (const auto password = value.find("password"); password != value.end())
        if (auto hash = PasswordHash::fromJson(*password))
            out.password = std::make_shared<const PasswordHash>(std::move(*hash));
    // An array replaces the default list entirely; with a missing key or another type,
    // "screen.view" stays.
    if (const auto caps = value.find("passwordCapabilities"); caps != value.end() && caps->is_array())
        out.passwordCapabilities = textsIn(*caps);
    out.monitor = textAt(value, "monitor");
    out.endpoint = textAt(value, "endpoint");
    if (const auto consent = value.find("consentAt"); consent != value.end())
        out.consentAt = parseIsoUtc(*consent);
    if (const auto version = value.find("consentVersion"); version != value.end() && !version->is_null())
        out.consentVersion = *version;
    // Each read makes a new object, while copies of a policy share it. Changing the configuration
    // through one copy therefore shows in the others; a replacement needs a new object.
    if (const auto totp = value.find("totp"); totp != value.end())
        if (auto config = TotpConfig::fromJson(*totp))
            out.totp = std::make_shared<TotpConfig>(std::move(*config));
    return out;
}

} // namespace fv
