#pragma once
// What the account calls read out of the service's answers and the texts the screens show for
// them: e-mail addresses, two-step codes, the refusals of sign-in, deletion and the account
// calls, the attempts left, the account's details and its desks, and the deletion answer.
// Pure functions: no state, no service.
#include <nlohmann/json.hpp>

#include <QList>
#include <QString>
#include <exception>
#include <optional>

namespace fv {

class ApiError;

struct AccountInfo {
    QString accountId;
    QString email;
    bool operator==(const AccountInfo&) const = default;
};
// A JSON object whose `accountId` and `email` are non-empty strings.
std::optional<AccountInfo> parseAccountInfo(const nlohmann::ordered_json& value);

// Trimmed and lower-cased.
QString normalizeEmail(const QString& text);
// At most 254 UTF-8 bytes, no white space or control character, exactly one "@" that is not
// the first character, and a "." after it.
bool validEmail(const QString& normalized);

// The sentence for a refusal of the account calls.
QString accountErrorText(const ApiError& error);
// The sentence for a refused code request: by `cause`, with the wait when it is 1 s or more.
QString codeLimitText(const std::optional<QString>& cause, std::optional<int> retryAfterSeconds);
// The sentence for a refused two-step code.
QString twoStepErrorText(const ApiError& error);

// The attempts an OTP_INVALID refusal leaves (from `error.attemptsLeft`, else the body's own).
std::optional<int> attemptsLeftOf(const ApiError& error);
// "Ask for a new one." for 0, else "3 attempts left." / "1 attempt left.".
QString attemptsLeftText(int attempts);
// The challenge of a TWO_STEP_REQUIRED answer: 1 to 64 characters, else none.
std::optional<QString> twoStepChallengeOf(const ApiError& error);
// The refusal ends the two-step challenge (expired, or wrong with no attempt left).
bool twoStepSpent(const ApiError& error);
// Six digits or a ten-character recovery code (of "23456789ABCDEFGHJKMNPQRSTUVWXYZ"), after
// removing white space and "-" and upper-casing; none for anything else.
std::optional<QString> twoStepCode(const QString& text);

// One desk of the account.
struct AccountDevice {
    QString deviceId;
    QString publicId;
    QString name;
    QString platform;
    QString status; // "online" and "offline" are the values the desk acts on
    std::optional<QString> lastSeen;
    bool wol = false;
    // It can be woken over the network: it is offline and has a wake-on-LAN target.
    bool wakeable() const { return wol && status == QLatin1String("offline"); }
    bool operator==(const AccountDevice&) const = default;
    // None unless `value` is an object with a non-empty `deviceId`.
    static std::optional<AccountDevice> fromJson(const nlohmann::ordered_json& value);
};

struct AccountDetails {
    AccountInfo account;
    QList<AccountDevice> devices; // in the service's order
};
// The account and its desks from `/v1/auth/me`; none unless `account` is a valid account.
std::optional<AccountDetails> parseMe(const nlohmann::ordered_json& answer);
// `twoStep.enabled` when it is a boolean.
std::optional<bool> twoStepEnabledOf(const nlohmann::ordered_json& answer);
// "Linux", "macOS", "Windows", "Android", "iOS", "Browser", "Unknown platform" for "", else
// the word as given.
QString platformLabel(const QString& platform);

// The answer of `DELETE /v1/account`: the desks the service removed with the account.
struct AccountDeletion {
    int devices = 0;
};
// An object whose `deleted` is exactly true; `devices` a whole number of at least 0, else 0.
std::optional<AccountDeletion> parseAccountDeletion(const nlohmann::ordered_json& answer);
QString deleteIntroText(const QString& email);
QString deleteSendNote(const QString& email);
QString accountDeletedNotice();

} // namespace fv
