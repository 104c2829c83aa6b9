/*
 * Supplies the steps of the host's sign-in that need no waiting: it filters message kinds, checks
 * signatures, builds the messages of an exchange and picks the screen to share. A HostAuthSession
 * fixes its nonce and deadline when it is made, and its challenge and code request both carry that
 * nonce; AuthOutcome::message takes the nonce from its caller. Nothing here sends a message or
 * reads a clock, so the caller passes the time in and keeps the exchange's flags up to date.
 */
#include "session/host_auth.h"

#include "platform/json_fields.h"
#include "platform/random.h"
#include "service/device_identity.h"

#include <sodium.h>

namespace fv {

bool preAuthAdmits(const QString& type)
{
    // An exact, case-sensitive list: a kind not named here is refused, unknown ones included.
    return type == QLatin1String("auth.response") || type == QLatin1String("auth.code.response")
        || type == QLatin1String("stop") || type == QLatin1String("heartbeat");
}

bool offersCodeFactor(const Json& message)
{
    // A value that is not an object takes the end iterator, which makes the test below false.
    // "factors" must be an array: the plain text "totp" does not count.
    const auto factors = message.is_object() ? message.find("factors") : message.end();
    return factors != message.end() && factors->is_array()
        && std::find(factors->begin(), factors->end(), Json("totp")) != factors->end();
}

bool verifyTranscript(const Json& publicKey, const Json& signature, const QString& transcript)
{
    // Checked first because get<std::string> throws on another JSON type.
    if (!publicKey.is_string() || !signature.is_string())
        return false;
    // The lengths matter: the libsodium call below is given no size for the key or the signature
    // and reads 32 and 64 bytes.
    const auto key = decodeBase64Url(QString::fromStdString(publicKey.get<std::string>()), 32);
    const auto sig = decodeBase64Url(QString::fromStdString(signature.get<std::string>()), 64);
    // sodium_init answers 1 when the library is already set up, so only a negative value is a
    // failure.
    if (!key || !sig || sodium_init() < 0)
        return false;
    const QByteArray text = transcript.toUtf8();
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->constData()),
                                       reinterpret_cast<const unsigned char*>(text.constData()),
                                       std::size_t(text.size()),
                                       reinterpret_cast<const unsigned char*>(key->constData()))
        == 0;
}

QString newNonce(RandomSource& random)
{
    return encodeBase64Url(random.bytes(32));
}

QString hostAuthReason(const QString& reason)
{
    if (reason == QLatin1String("bad_credentials"))
        return QStringLiteral("wrong password or invalid device signature");
    if (reason == QLatin1String("not_trusted"))
        return QStringLiteral("that device is not trusted here, or its key has changed");
    if (reason == QLatin1String("locked_out"))
        return QStringLiteral("locked out after too many failed attempts");
    if (reason == QLatin1String("timeout"))
        return QStringLiteral("it did not answer in time");
    if (reason == QLatin1String("unsupported"))
        return QStringLiteral("the sign-in method could not be used");
    // An unknown reason gets this general text, so the raw code does not reach the user.
    return QStringLiteral("the sign-in failed");
}

QString hostCodeReason(const QString& reason)
{
    if (reason == QLatin1String("bad_credentials"))
        return QStringLiteral("wrong authenticator code");
    if (reason == QLatin1String("locked_out"))
        return QStringLiteral("locked out after too many wrong authenticator codes");
    if (reason == QLatin1String("timeout"))
        return QStringLiteral("no authenticator code arrived in time");
    // Only the reasons worded differently for the code step are handled above; "not_trusted", for
    // one, gets its text from the first step.
    return hostAuthReason(reason);
}

AuthOutcome AuthOutcome::failure(const QString& reason)
{
    AuthOutcome out;
    out.reason = reason;
    return out;
}

AuthOutcome AuthOutcome::lockedOut(qint64 seconds)
{
    AuthOutcome out = failure(QStringLiteral("locked_out"));
    out.retryAfterSeconds = seconds;
    return out;
}

Json AuthOutcome::message(const QString& nonce) const
{
    Json out;
    out["v"] = 1;
    out["type"] = "auth.result";
    out["nonce"] = nonce.toStdString();
    out["ok"] = ok;
    // Optional fields are left out when unset, not sent as null. The principal, the public key and
    // the allowed list are not put into the message.
    if (reason)
        out["reason"] = reason->toStdString();
    if (retryAfterSeconds)
        out["retryAfterSeconds"] = *retryAfterSeconds;
    if (remaining)
        out["remaining"] = *remaining;
    return out;
}

// The deadline is the caller's time plus 30,000 ms, and that moment already counts as expired: an
// exchange made at 1,000 is expired from 31,000 on. The code step has its own field,
// codeExpiresAt, which stays unset here.
HostAuthSession::HostAuthSession(QString controllerDeviceId, QStringList methods, QString purpose, QString sessionId,
                                 qint64 nowMs, QString nonce, QString controllerName)
    : sessionId(std::move(sessionId)), controllerDeviceId(std::move(controllerDeviceId)), purpose(std::move(purpose)),
      nonce(std::move(nonce)), controllerName(std::move(controllerName)), methods(std::move(methods)),
      expiresAt(nowMs + answerWindowMs)
{
}

Json HostAuthSession::challenge() const
{
    Json out;
    out["v"] = 1;
    out["type"] = "auth.challenge";
    out["nonce"] = nonce.toStdString();
    out["purpose"] = purpose.toStdString();
    out["methods"] = jsonTexts(methods);
    return out;
}

Json HostAuthSession::codeRequest() const
{
    Json out;
    out["v"] = 1;
    out["type"] = "auth.code";
    out["nonce"] = nonce.toStdString();
    out["digits"] = 6;
    // The same span as codeWindowMs (60,000 ms) but written out, so the two must be changed
    // together. Building the request does not start that window.
    out["expiresInSeconds"] = 60;
    return out;
}

std::optional<QString> choosePolicyDisplay(const std::vector<HelperDisplay>& displays,
                                           const std::optional<QString>& monitor)
{
    // Compares the name but answers the identifier. A name that matches no display falls through
    // to the primary one.
    if (monitor)
        for (const auto& display : displays)
            if (display.name == *monitor)
                return display.id;
    for (const auto& display : displays)
        if (display.primary)
            return display.id;
    return std::nullopt;
}

UnattendedScreen chooseUnattendedSource(const QStringList& sourceIds, const std::vector<HelperDisplay>& displays,
                                        const std::optional<QString>& monitor)
{
    const auto chosen = choosePolicyDisplay(displays, monitor);
    // The helper knowing the display is not enough; it must also be among the capture sources.
    if (chosen && sourceIds.contains(*chosen))
        return {*chosen, true, *chosen};
    if (sourceIds.size() == 1) {
        const QString only = sourceIds.front();
        const bool known = std::any_of(displays.begin(), displays.end(),
                                       [&](const HelperDisplay& d) { return d.id == only; });
        // A single source is eligible even when the helper does not list it; the display
        // identifier is then left empty.
        return {known ? std::optional<QString>(only) : std::nullopt, true, only};
    }
    // With sources "a" and "b" and a chosen display "c", the result is "a" without remote input.
    // An empty source list gives an empty sourceId, since value(0) does not fail.
    return {std::nullopt, false, sourceIds.value(0)};
}

} // namespace fv
