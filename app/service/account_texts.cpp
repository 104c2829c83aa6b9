// Reading the account answers of the service and the texts shown for them.
#include "service/account_texts.h"

#include "platform/json_fields.h"
#include "service/api_error.h"
#include "service/link_timing.h"
#include "text/protocol_texts.h"
#include "text/text_rules.h"

#include <QStringView>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cmath>

namespace fv {

using Json = nlohmann::ordered_json;

namespace {

// The whole part of a number member; none for anything that is not a finite number.
std::optional<qint64> wholePart(const Json& object, const char* key)
{
    // A value that is not an object has no members to look up, so a malformed body ends here as
    // "no number" rather than reaching the iterator checks below.
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    // The limit is 2^53 - 1, up to which a double holds every whole number exactly. It also keeps
    // the cast below inside the range of qint64, since converting a larger or infinite double
    // would be undefined.
    if (!std::isfinite(value) || std::fabs(value) > 9007199254740991.0)
        return std::nullopt;
    // Fractions are cut towards zero: 2.9 gives 2 and -0.5 gives 0.
    return qint64(std::trunc(value));
}

// The body's `error` object, or an empty object.
const Json& errorObject(const ApiError& error)
{
    // Static, because the function returns a reference: the empty object has to outlive the call.
    // In the other case the reference points into `error.body`, so it may be used only while the
    // error lives.
    static const Json none = Json::object();
    if (!error.body || !error.body->is_object())
        return none;
    const auto it = error.body->find("error");
    return it != error.body->end() && it->is_object() ? *it : none;
}

bool hasErrorCode(const ApiError& error, const char* code)
{
    // A refusal without a code matches nothing, so callers need no check of their own before
    // asking.
    return error.code && *error.code == QLatin1String(code);
}

QString restartingText()
{
    return QStringLiteral("The service is restarting. Try again in a moment.");
}

QString durationText(int seconds)
{
    return formatDuration(std::chrono::seconds(seconds));
}

} // namespace

std::optional<AccountInfo> parseAccountInfo(const Json& value)
{
    // Both members have to be present and non-empty, so an AccountInfo built here never has a
    // blank half.
    const auto id = textAt(value, "accountId");
    const auto email = textAt(value, "email");
    if (!id || !email || id->isEmpty() || email->isEmpty())
        return std::nullopt;
    return AccountInfo{*id, *email};
}

QString normalizeEmail(const QString& text)
{
    return trimJs(text).toLower();
}

bool validEmail(const QString& text)
{
    // The limit counts UTF-8 bytes, not characters: an "é" uses two of the 254.
    if (text.isEmpty() || text.toUtf8().size() > 254)
        return false;
    // Walks code points rather than UTF-16 units, so a character stored as a surrogate pair is
    // classified once, as a whole.
    for (const char32_t c : QStringView(text).toUcs4())
        if (isJsSpace(c) || QChar::category(c) == QChar::Other_Control)
            return false;
    const qsizetype at = text.indexOf(u'@');
    return at > 0 && text.count(u'@') == 1 && text.mid(at + 1).contains(u'.');
}

QString accountErrorText(const ApiError& error)
{
    // A missing code becomes an empty string, which matches none of the names below; such an error
    // is decided by its status or ends with its own message.
    const QString code = error.code.value_or(QString());
    static const QMap<QString, QString> fixed{
        {QStringLiteral("INVALID_EMAIL"), QStringLiteral("Enter a valid email address.")},
        {QStringLiteral("OTP_INVALID"), QStringLiteral("That code is not right.")},
        {QStringLiteral("OTP_EXPIRED"), QStringLiteral("This code has expired. Ask for a new one.")},
        {QStringLiteral("MAIL_UNAVAILABLE"), QStringLiteral("We could not send the code. Try again in a moment.")},
        {QStringLiteral("SIGN_IN_REQUIRED"), QStringLiteral("Sign in to continue.")},
        {QStringLiteral("DEVICE_OTHER_ACCOUNT"), QStringLiteral("This device belongs to another account.")},
        {QStringLiteral("SERVICE_RESTARTING"), restartingText()},
    };
    // The table holds the refusals whose sentence does not depend on the rest of the error. Those
    // that need the cause, the wait or the service's wording follow as separate cases.
    if (const auto it = fixed.find(code); it != fixed.end())
        return *it;
    if (code == QLatin1String("RATE_LIMITED"))
        return codeLimitText(error.cause, error.retryAfter);
    // Shown exactly as the error carries it. Because this stands before the status check, a
    // CAPACITY refusal with status 503 keeps its message instead of turning into the restart
    // sentence.
    if (code == QLatin1String("CAPACITY"))
        return error.message;
    // For this code and the next two, serviceText prefers what the service wrote; the sentence
    // given here appears only when that is blank or starts with "Request failed".
    if (code == QLatin1String("ACCOUNT_SUSPENDED"))
        return serviceText(error,
                           QStringLiteral("This account is suspended. Write to ") + supportEmail() + QLatin1Char('.'));
    if (code == QLatin1String("SIGNUPS_CLOSED"))
        return serviceText(error, QStringLiteral("New sign-ups are paused. Try again later."));
    if (code == QLatin1String("DEVICE_BLOCKED"))
        return serviceText(error, blockedFallbackText());
    // Has to come after the named codes, so that each of them keeps its own sentence even with
    // status 503. TWO_STEP_UNAVAILABLE is left out so that its message is shown below.
    if (error.status == 503 && code != QLatin1String("TWO_STEP_UNAVAILABLE"))
        return restartingText();
    return error.message;
}

QString codeLimitText(const std::optional<QString>& cause, std::optional<int> retryAfterSeconds)
{
    // A wait of 0 or less counts as no wait, so the sentence without a duration is chosen. With
    // `otp_hourly`, 0 gives "Try again later." while 90 names the formatted duration.
    const bool wait = retryAfterSeconds && *retryAfterSeconds >= 1;
    const QString d = wait ? durationText(*retryAfterSeconds) : QString();
    const QString kind = cause.value_or(QString());
    if (kind == QLatin1String("otp_resend"))
        return wait
            ? QStringLiteral("A code was sent a moment ago. You can ask for a new one in ") + d + QLatin1Char('.')
            : QStringLiteral("A code was sent a moment ago. Wait a minute before asking for a new one.");
    if (kind == QLatin1String("otp_hourly"))
        return wait
            ? QStringLiteral("Too many codes were sent to this email address. Try again in ") + d + QLatin1Char('.')
            : QStringLiteral("Too many codes were sent to this email address. Try again later.");
    if (kind == QLatin1String("otp_address"))
        return wait ? QStringLiteral("Too many sign-in codes were asked for from your network. Try again in ") + d
                + QLatin1Char('.')
                    : QStringLiteral("Too many sign-in codes were asked for from your network. Try again later.");
    // Reached by a missing cause and by any cause not named above, so a new kind of limit still
    // gets a general sentence.
    return wait ? QStringLiteral("Too many requests. Try again in ") + d + QLatin1Char('.')
                : QStringLiteral("Too many requests. Wait a few minutes before trying again.");
}

QString twoStepErrorText(const ApiError& error)
{
    // Only the refusals special to the two-step code are worded here. Everything else goes to
    // accountErrorText at the end, including a RATE_LIMITED whose cause is not `two_step_locked`.
    if (hasErrorCode(error, "TWO_STEP_INVALID")) {
        const auto left = wholePart(errorObject(error), "attemptsLeft");
        if (!left)
            return QStringLiteral("That code is not right.");
        // Has to be caught before attemptsLeftText, whose sentence for 0 is "Ask for a new one.";
        // here the user is told to start the sign-in again.
        if (*left == 0)
            return QStringLiteral("That code is not right. Start again.");
        // The count is clamped before it is narrowed to int: 5000000000 becomes 2147483647 instead
        // of wrapping to an unrelated number.
        return QStringLiteral("That code is not right. ")
            + attemptsLeftText(int(std::clamp<qint64>(*left, INT_MIN, INT_MAX)));
    }
    if (hasErrorCode(error, "TWO_STEP_EXPIRED"))
        return QStringLiteral("This sign-in has expired. Start again with a new email code.");
    // An absent cause compares unequal to the text, so it needs no separate check.
    if (hasErrorCode(error, "RATE_LIMITED") && error.cause == QLatin1String("two_step_locked")) {
        if (error.retryAfter && *error.retryAfter > 0)
            return QStringLiteral("Too many wrong codes. Try again in ") + durationText(*error.retryAfter)
                + QLatin1Char('.');
        return QStringLiteral("Too many wrong codes. Try again later.");
    }
    return accountErrorText(error);
}

std::optional<int> attemptsLeftOf(const ApiError& error)
{
    if (!hasErrorCode(error, "OTP_INVALID") || !error.body || !error.body->is_object())
        return std::nullopt;
    const Json& inner = errorObject(error);
    // The nested object wins as soon as it has the member, whatever the type. If it holds a text
    // there and the body itself holds 2, the result is none, not 2.
    const Json& holder = inner.contains("attemptsLeft") ? inner : *error.body;
    const auto it = holder.find("attemptsLeft");
    if (it == holder.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    // Tested before the fraction is cut, so -0.5 gives none instead of being rounded to 0.
    if (!std::isfinite(value) || value < 0)
        return std::nullopt;
    // The limit is applied while the value is still a double, because casting something like 1e12
    // straight to int would be undefined. 2.9 becomes 2.
    return int(std::min(std::trunc(value), double(INT_MAX)));
}

QString attemptsLeftText(int attempts)
{
    if (attempts == 0)
        return QStringLiteral("Ask for a new one.");
    return QString::number(attempts) + QStringLiteral(" attempt") + (attempts == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" left.");
}

std::optional<QString> twoStepChallengeOf(const ApiError& error)
{
    if (!hasErrorCode(error, "TWO_STEP_REQUIRED"))
        return std::nullopt;
    const auto id = textAt(errorObject(error), "challengeId");
    // An empty or over-long id is treated as if no challenge had been sent. The length counts
    // UTF-16 units.
    if (!id || id->isEmpty() || id->size() > 64)
        return std::nullopt;
    return id;
}

bool twoStepSpent(const ApiError& error)
{
    if (hasErrorCode(error, "TWO_STEP_EXPIRED"))
        return true;
    // An absent count is an empty optional and never equals 0, so a wrong code without
    // `attemptsLeft` leaves the challenge open. The count is read as in twoStepErrorText, so
    // "Start again." and this answer agree.
    return hasErrorCode(error, "TWO_STEP_INVALID") && wholePart(errorObject(error), "attemptsLeft") == 0;
}

std::optional<QString> twoStepCode(const QString& text)
{
    // Separators go first, since the length checks below count what is left: "123 456" becomes
    // "123456", and "abcde-23456" becomes "ABCDE23456".
    QString code = removeJsSpace(text);
    code.remove(u'-');
    code = code.toUpper();
    if (isAsciiDigits(code, 6))
        return code;
    // The alphabet has capitals only, so the upper-casing above has to come first. It lacks 0, 1,
    // I, L and O, and a code with one of those is refused rather than corrected.
    static const QString recoveryAlphabet = QStringLiteral("23456789ABCDEFGHJKMNPQRSTUVWXYZ");
    if (code.size() != 10)
        return std::nullopt;
    for (QChar c : code)
        if (!recoveryAlphabet.contains(c))
            return std::nullopt;
    return code;
}

std::optional<AccountDevice> AccountDevice::fromJson(const Json& value)
{
    const auto id = textAt(value, "deviceId");
    // The id is the only member an entry cannot do without; the other texts fall back to empty, so
    // a sparse entry is still listed.
    if (!id || id->isEmpty())
        return std::nullopt;
    AccountDevice device;
    device.deviceId = *id;
    device.publicId = textAt(value, "publicId").value_or(QString());
    device.name = textAt(value, "name").value_or(QString());
    device.platform = textAt(value, "platform").value_or(QString());
    device.status = textAt(value, "status").value_or(QString());
    // An empty text is left unset, so callers have one form of "not known" to test for.
    if (const auto seen = textAt(value, "lastSeen"); seen && !seen->isEmpty())
        device.lastSeen = seen;
    const auto wol = value.find("wol");
    // Only a JSON `true` counts; a missing member, 1 or "true" gives false, and with that
    // wakeable() is false too.
    device.wol = wol != value.end() && wol->is_boolean() && wol->get<bool>();
    return device;
}

std::optional<AccountDetails> parseMe(const Json& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    const auto account = answer.find("account");
    const auto info = account == answer.end() ? std::nullopt : parseAccountInfo(*account);
    if (!info)
        return std::nullopt;
    AccountDetails details{*info, {}};
    const auto devices = answer.find("devices");
    // An entry that fromJson refuses is skipped without failing the answer, and the rest keep
    // their order. A missing or mistyped `devices` leaves the list empty while the account is
    // still returned.
    if (devices != answer.end() && devices->is_array())
        for (const Json& item : *devices)
            if (auto device = AccountDevice::fromJson(item))
                details.devices.append(std::move(*device));
    return details;
}

// None means the answer does not say, which is different from false; callers have to keep the two
// apart.
std::optional<bool> twoStepEnabledOf(const Json& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    const auto twoStep = answer.find("twoStep");
    if (twoStep == answer.end() || !twoStep->is_object())
        return std::nullopt;
    const auto enabled = twoStep->find("enabled");
    if (enabled == twoStep->end() || !enabled->is_boolean())
        return std::nullopt;
    return enabled->get<bool>();
}

QString platformLabel(const QString& platform)
{
    static const QMap<QString, QString> labels{
        {QStringLiteral("linux"), QStringLiteral("Linux")},     {QStringLiteral("macos"), QStringLiteral("macOS")},
        {QStringLiteral("windows"), QStringLiteral("Windows")}, {QStringLiteral("android"), QStringLiteral("Android")},
        {QStringLiteral("ios"), QStringLiteral("iOS")},         {QStringLiteral("web"), QStringLiteral("Browser")},
        {QStringLiteral("browser"), QStringLiteral("Browser")}, {QString(), QStringLiteral("Unknown platform")},
    };
    // The lookup ignores case, but an unknown word comes back in its own spelling: "LINUX" gives
    // "Linux", "FreeBSD" stays "FreeBSD".
    return labels.value(platform.toLower(), platform);
}

std::optional<AccountDeletion> parseAccountDeletion(const Json& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    const auto deleted = answer.find("deleted");
    // Anything short of a boolean true yields none, so an unclear answer is never taken for a
    // finished deletion.
    if (deleted == answer.end() || !deleted->is_boolean() || !deleted->get<bool>())
        return std::nullopt;
    AccountDeletion out;
    // The count is secondary: without a usable one it stays 0 and the deletion still counts.
    // Larger counts stop at INT_MAX, so 3000000000 gives 2147483647.
    if (const auto devices = answer.find("devices"); devices != answer.end())
        if (const auto count = wholeNumber(*devices); count && *count >= 0)
            out.devices = int(std::min<std::int64_t>(*count, INT_MAX));
    return out;
}

QString deleteIntroText(const QString& email)
{
    return QStringLiteral("This deletes ") + email + QStringLiteral(" and cannot be undone.");
}

QString deleteSendNote(const QString& email)
{
    return QStringLiteral("We will email a code to ") + email + QStringLiteral(" to confirm.");
}

QString accountDeletedNotice()
{
    return QStringLiteral("Your account was deleted.");
}

} // namespace fv
