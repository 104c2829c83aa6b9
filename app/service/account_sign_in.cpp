// Signing in with an e-mailed code and the second step, signing out and deleting the account.
#include "service/account_state.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/json_fields.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "service/api_error.h"
#include "service/desk_identity.h"
#include "service/link_timing.h"
#include "wire/bounded_json.h"

#include <QPointer>

namespace fv {

using Json = nlohmann::ordered_json;

namespace {

// Runs the account's flows against the service: mail a code, check it and a possible second step,
// keep the resulting account, later sign out or delete. askForCode serves both sign-in and
// deletion, and its challenge must be held before a code can be checked. Both verify steps end in
// signedInWith, which fills the account members and then writes the stored record. signOut and
// deleteAccount share an order: end the session, call the service, forget the account, go offline.
// The object may be destroyed during a wait, so flows test a QPointer before they touch members
// again.
const QString signInToContinue = QStringLiteral("Sign in to continue.");

// Stands for an answer that arrived with status 200 but lacks what the caller needs, so it takes
// the same ApiError path as a refusal.
ApiError unreadable()
{
    return ApiError(200, std::nullopt, std::nullopt, std::nullopt, std::nullopt, unreadableAnswerText());
}

// Builds an ApiError without a request, so callers handle a failed local precondition through the
// same type as a refusal by the service.
ApiError refusal(int status, const char* code, const QString& message)
{
    return ApiError(status, QString::fromLatin1(code), std::nullopt, std::nullopt, std::nullopt, message);
}

bool codeIs(const ApiError& error, const char* code)
{
    // An error without a code matches nothing; the first test also guards the dereference, which
    // is undefined on an empty optional.
    return error.code && *error.code == QLatin1String(code);
}

// `resendAfterSeconds` when it is a whole number of at least 0, else 60.
qint64 resendAfterMs(const Json& answer)
{
    // find gives end() when the answer is not an object, so such an answer falls back to the
    // minute below.
    const auto it = answer.find("resendAfterSeconds");
    // The upper bound, 31,536,000 seconds, keeps the product far inside qint64. A value of 45
    // gives 45,000 ms; -1 or 31,536,001 falls through to 60,000.
    if (it != answer.end())
        if (const auto seconds = wholeNumber(*it); seconds && *seconds >= 0 && *seconds <= 365LL * 86400)
            return *seconds * 1000;
    return 60'000;
}

// The code is spent: expired, or wrong with no attempt left.
bool codeSpent(const ApiError& error)
{
    // OTP_INVALID with 2 attempts left gives false, so the caller keeps the challenge and the user
    // can type again; with 0 left it gives true.
    return codeIs(error, "OTP_EXPIRED") || (codeIs(error, "OTP_INVALID") && attemptsLeftOf(error) == 0);
}

} // namespace

// Chooses the text by kind of failure, in this order: an ApiError gets the account wording, a
// retryable connection failure a message built with the current endpoint, and the rest the general
// message.
QString AccountState::signInErrorText(std::exception_ptr error) const
{
    try {
        // Rethrowing is how the type inside an exception_ptr is found out. A null pointer is not
        // allowed here, so callers must pass an error they really caught.
        std::rethrow_exception(error);
    } catch (const ApiError& apiError) {
        return accountErrorText(apiError);
    } catch (...) {
    }
    if (retryableConnectError(error))
        return connectErrorMessage(error, m_api.endpoint());
    return userMessage(error);
}

void AccountState::setNotice(const QString& text)
{
    // Without a desk the text is dropped, since the account keeps no notice of its own.
    if (m_desk)
        m_desk->setAccountNotice(text);
}

// `resendAt` is a pointer to member, so sign-in and deletion share this code yet keep separate
// waits, in m_resendAt and m_deletionResendAt.
QCoro::Task<std::optional<QString>> AccountState::askForCode(QString path, Json body, ApiAuth auth,
                                                             std::optional<qint64> AccountState::*resendAt)
{
    QPointer<AccountState> self(this);
    Json answer;
    std::optional<ApiError> refused;
    try {
        auto asking = m_api.call(QStringLiteral("POST"), path, std::move(body), auth);
        answer = co_await std::move(asking);
    } catch (const ApiError& error) {
        refused = error;
    }
    if (refused) {
        if (self && codeIs(*refused, "RATE_LIMITED") && refused->retryAfter && *refused->retryAfter > 0) {
            // A retryAfter of 30 at clock time 1,000,000 allows the next request at 1,030,000. The
            // cast comes before the multiplication, so the product is computed in 64 bits.
            this->*resendAt = m_clock.nowMs() + qint64(*refused->retryAfter) * 1000;
            Q_EMIT changed();
        }
        throw *refused;
    }
    const auto challenge = textAt(answer, "challengeId");
    // Checked before the wait is set: an answer without a challenge blocks no further request for
    // a code.
    if (!challenge || challenge->isEmpty())
        throw unreadable();
    if (!self)
        co_return std::nullopt;
    this->*resendAt = m_clock.nowMs() + resendAfterMs(answer);
    co_return challenge;
}

QCoro::Task<void> AccountState::startSignIn(QString email)
{
    const QString address = normalizeEmail(email);
    // Refused before any request is made, so a mistyped address changes no state and mails
    // nothing.
    if (!validEmail(address))
        throw refusal(400, "INVALID_EMAIL", QStringLiteral("Enter a valid email address."));
    QPointer<AccountState> self(this);
    auto asking = askForCode(QStringLiteral("/v1/auth/email/start"), Json{{"email", address.toStdString()}},
                             ApiAuth::none, &AccountState::m_resendAt);
    const std::optional<QString> challenge = co_await std::move(asking);
    if (!self || !challenge)
        co_return;
    // Stored after the answer only, so a failed request leaves the current step and an earlier
    // challenge as they were.
    m_signInEmail = address;
    m_signInChallenge = challenge;
    m_codeStep = true;
    Q_EMIT changed();
}

QCoro::Task<void> AccountState::verifySignIn(QString code)
{
    if (!m_signInChallenge)
        throw refusal(410, "OTP_EXPIRED", QStringLiteral("This code has expired. Ask for a new one."));
    // A copy, because restartSignIn or a new startSignIn can replace the member during the wait.
    // The resets below then touch it only while it still holds the challenge that was refused.
    const QString sent = *m_signInChallenge;
    // Taken before the request, so signedInWith can tell whether the endpoint changed while the
    // answer was under way.
    const QString key = m_api.endpointKey();
    QPointer<AccountState> self(this);
    Json answer;
    std::optional<ApiError> refused;
    try {
        auto verifying = m_api.call(
            QStringLiteral("POST"), QStringLiteral("/v1/auth/email/verify"),
            Json{{"challengeId", sent.toStdString()}, {"code", code.trimmed().toStdString()}, {"client", "native"}},
            ApiAuth::none);
        answer = co_await std::move(verifying);
    } catch (const ApiError& error) {
        refused = error;
    }
    if (refused) {
        if (!self)
            throw *refused;
        // A refusal that carries a two-step challenge is the way forward and not a failure: the
        // e-mailed code has done its work, the view moves to the second step, and the coroutine
        // returns normally.
        if (const auto twoStep = twoStepChallengeOf(*refused)) {
            if (m_signInChallenge == sent)
                m_signInChallenge.reset();
            m_codeStep = false;
            m_twoStepChallenge = twoStep;
            m_twoStepStep = true;
            m_signInError.clear();
            Q_EMIT changed();
            co_return;
        }
        // The challenge goes but m_codeStep stays set, so the view remains on the code step with
        // no usable code. The error is still thrown for the caller to show.
        if (codeSpent(*refused)) {
            if (m_signInChallenge == sent)
                m_signInChallenge.reset();
            Q_EMIT changed();
        }
        throw *refused;
    }
    if (!self)
        co_return;
    auto taking = signedInWith(std::move(answer), key);
    co_await std::move(taking);
}

QCoro::Task<void> AccountState::verifyTwoStep(QString code)
{
    if (!m_twoStepChallenge)
        throw refusal(410, "TWO_STEP_EXPIRED",
                      QStringLiteral("This sign-in has expired. Start again with a new email code."));
    const QString sent = *m_twoStepChallenge;
    const QString key = m_api.endpointKey();
    QPointer<AccountState> self(this);
    Json answer;
    std::optional<ApiError> refused;
    try {
        auto verifying = m_api.call(QStringLiteral("POST"), QStringLiteral("/v1/auth/two-step/verify"),
                                    Json{{"challengeId", sent.toStdString()}, {"code", code.toStdString()}},
                                    ApiAuth::none);
        answer = co_await std::move(verifying);
    } catch (const ApiError& error) {
        refused = error;
    }
    if (refused) {
        // verifySignIn already cleared m_codeStep, so leaving the second step lands on the e-mail
        // step. The text goes to m_signInError to outlast that change of step. A newer challenge,
        // different from the one sent, is left alone.
        if (self && twoStepSpent(*refused) && m_twoStepChallenge == sent) {
            m_twoStepChallenge.reset();
            m_twoStepStep = false;
            m_signInError = twoStepErrorText(*refused);
            Q_EMIT changed();
        }
        throw *refused;
    }
    if (!self)
        co_return;
    m_twoStepChallenge.reset();
    m_twoStepStep = false;
    auto taking = signedInWith(std::move(answer), key);
    co_await std::move(taking);
}

// Makes no request and leaves m_signInEmail and m_signInError as they are. Dropping m_resendAt
// ends the local wait, so the e-mail step starts without a countdown from the earlier code.
void AccountState::restartSignIn()
{
    m_signInChallenge.reset();
    m_twoStepChallenge.reset();
    m_resendAt.reset();
    m_codeStep = false;
    m_twoStepStep = false;
    Q_EMIT changed();
}

QCoro::Task<void> AccountState::signedInWith(Json answer, QString key)
{
    const auto token = textAt(answer, "accountToken");
    const auto accountMember = answer.is_object() ? answer.find("account") : answer.end();
    const auto account = answer.is_object() && accountMember != answer.end() ? parseAccountInfo(*accountMember)
                                                                             : std::nullopt;
    // Everything needed is checked before a member changes, so an incomplete answer does not leave
    // a half-filled account.
    if (!token || token->isEmpty() || !account)
        throw unreadable();
    // The token belongs to the endpoint that issued it: after a change of endpoint it is dropped.
    if (m_api.endpointKey() != key)
        co_return;
    QPointer<AccountState> self(this);
    m_signInChallenge.reset();
    m_codeStep = false;
    m_resendAt.reset();
    // Token, account and endpoint change with no wait between them, because signedIn(), account()
    // and credential() read them together.
    m_accountToken = *token;
    m_account = account;
    m_accountEndpoint = key;
    m_accountDevices.clear();
    m_signInEmail = account->email;
    m_signInRequired = false;
    m_signInSkipped = false;
    m_signInError.clear();
    // Only the prompt to sign in is taken back; a different notice on the desk stays.
    if (m_desk && m_desk->accountNotice() == signInToContinue)
        setNotice(QString());
    Q_EMIT changed();

    // The members are set already, so an unavailable store does not undo the sign-in: the desk
    // stays signed in for this run, and the notice below says that it was not stored.
    bool kept = true;
    try {
        const QString record = encodeStoredAccount(*token, *account);
        auto writing = m_identity.keyring(
            [this, key, record] { return m_secrets.write(accountStorageKey(key), record); });
        co_await std::move(writing);
    } catch (const KeyringUnavailable&) {
        kept = false;
    }
    if (!self)
        co_return;
    if (!kept) {
        setNotice(QStringLiteral(
            "Farolivent could not store this desk's sign-in in this device's secure storage. Try again."));
        Q_EMIT changed();
    }
    // Not waited for, and its errors are swallowed: the details may arrive later, and failing to
    // read them must not turn a good sign-in into an error.
    startDetached(refreshAccount(), [](std::exception_ptr) {});
    // A connect that was put off goes on now. Otherwise a desk already online registers again, so
    // that it counts under the new account; an offline desk with nothing put off does neither.
    if (m_resumeAfterSignIn) {
        if (m_desk)
            m_desk->resumePutOffConnect();
    } else if (m_desk && m_desk->accountOnline()) {
        auto binding = m_desk->registerUnderAccount();
        co_await std::move(binding);
    }
}

// Reads one text member of the identity record straight from the secure store. A failed read, an
// unreadable record and a missing or empty member all give none, so a sign-out goes on without the
// value.
QCoro::Task<std::optional<QString>> AccountState::identityMemberForSignOut(QString member)
{
    SecureResult result;
    try {
        auto reading = m_identity.keyring([this] { return m_secrets.read(m_identity.identityKey()); });
        result = co_await std::move(reading);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!result.ok())
        co_return std::nullopt;
    const std::optional<Json> record = wire::parseBoundedJson<Json>(result.value.toStdString());
    if (!record)
        co_return std::nullopt;
    const auto value = textAt(*record, member.toLatin1().constData());
    if (!value || value->isEmpty())
        co_return std::nullopt;
    co_return value;
}

QCoro::Task<std::optional<QString>> AccountState::deviceTokenForSignOut()
{
    // Only a token of the current endpoint: one issued elsewhere never goes to this service.
    const auto credential = m_identity.credential();
    if (credential && endpointKeyOf(credential->endpointKey) == m_api.endpointKey())
        co_return credential->token;
    auto reading = identityMemberForSignOut(QStringLiteral("token"));
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<QString>> AccountState::deviceIdForSignOut()
{
    // The id in memory wins; the stored record is read only when that is empty.
    if (!m_identity.deviceId().isEmpty())
        co_return m_identity.deviceId();
    auto reading = identityMemberForSignOut(QStringLiteral("deviceId"));
    co_return co_await std::move(reading);
}

QCoro::Task<void> AccountState::endSessionFirst()
{
    if (!m_desk)
        co_return;
    auto ending = m_desk->endSessionForAccount();
    co_await std::move(ending);
}

QCoro::Task<void> AccountState::signOut()
{
    if (!signedIn())
        co_return;
    QPointer<AccountState> self(this);
    // Read before anything is stopped, because the desk is taken offline further down. It decides
    // whether the link resumes after the next sign-in.
    const bool linked = m_desk && m_desk->accountLinked();
    std::optional<QString> deviceToken;
    {
        auto reading = deviceTokenForSignOut();
        deviceToken = co_await std::move(reading);
    }
    if (!self)
        co_return;
    // From here each way out that still finds the object must clear this flag, or signingOut()
    // stays true and requireSignIn keeps leaving out its prompt. The outer handler does so for the
    // paths that throw.
    m_signingOut = true;
    try {
        {
            auto ending = endSessionFirst();
            co_await std::move(ending);
        }
        Json body = Json::object();
        if (deviceToken)
            body["deviceToken"] = deviceToken->toStdString();
        std::optional<ApiError> refused;
        try {
            auto posting = m_api.call(QStringLiteral("POST"), QStringLiteral("/v1/auth/sign-out"), body,
                                      ApiAuth::account);
            co_await std::move(posting);
        } catch (const ApiError& error) {
            // C++ does not allow co_await inside a handler, so the refusal is copied out and the
            // clean-up that has to wait runs after it.
            refused = error;
        }
        // SIGN_IN_REQUIRED means the service no longer accepts the account token, so the local
        // part goes on. Another refusal stops here with the account still kept, and the user can
        // try again.
        if (refused && !codeIs(*refused, "SIGN_IN_REQUIRED"))
            throw *refused;
        if (refused && deviceToken) {
            // The account token was void already: the desk's wake-on-LAN target goes all the same.
            std::optional<QString> deviceId;
            {
                auto reading = deviceIdForSignOut();
                deviceId = co_await std::move(reading);
            }
            auto deleting = m_identity.deleteWolOf(*deviceToken, deviceId);
            co_await std::move(deleting);
        }
        if (!self)
            co_return;
        // While accounts are on, the gate now blocks until the next sign-in, but with an empty
        // error text, since the user chose to sign out.
        m_signInRequired = true;
        m_signInError.clear();
        m_signInSkipped = false;
        if (m_desk) {
            m_desk->wolSignedOut();
            m_desk->cancelReconnect();
        }
        m_resumeAfterSignIn = linked;
        {
            auto forgetting = forgetAccount();
            co_await std::move(forgetting);
        }
        if (self && m_desk) {
            auto going = m_desk->goOfflineForAccount();
            co_await std::move(going);
        }
    } catch (...) {
        if (self) {
            m_signingOut = false;
            Q_EMIT changed();
        }
        throw;
    }
    if (!self)
        co_return;
    m_signingOut = false;
    Q_EMIT changed();
}

QCoro::Task<void> AccountState::requestDeletionCode()
{
    // Stricter than signOut: the configuration must also have been read with accounts on, so an
    // unknown mode is refused here without a request.
    if (!accountsOn() || !signedIn())
        throw refusal(401, "SIGN_IN_REQUIRED", signInToContinue);
    QPointer<AccountState> self(this);
    auto asking = askForCode(QStringLiteral("/v1/account/deletion-code"), Json::object(), ApiAuth::account,
                             &AccountState::m_deletionResendAt);
    const std::optional<QString> challenge = co_await std::move(asking);
    if (!self || !challenge)
        co_return;
    m_deletionChallenge = challenge;
    Q_EMIT changed();
}

// Purely local. Without the challenge, deleteAccount refuses until requestDeletionCode has fetched
// a new one.
void AccountState::cancelDeletion()
{
    m_deletionChallenge.reset();
    m_deletionResendAt.reset();
    Q_EMIT changed();
}

QCoro::Task<AccountDeletion> AccountState::deleteAccount(QString code)
{
    if (!m_deletionChallenge)
        throw refusal(410, "OTP_EXPIRED", QStringLiteral("This code has expired. Ask for a new one."));
    const QString sent = *m_deletionChallenge;
    QPointer<AccountState> self(this);
    const bool linked = m_desk && m_desk->accountLinked();
    m_signingOut = true;
    AccountDeletion deletion;
    try {
        {
            auto ending = endSessionFirst();
            co_await std::move(ending);
        }
        Json answer;
        std::optional<ApiError> refused;
        try {
            auto deleting = m_api.call(
                QStringLiteral("DELETE"), QStringLiteral("/v1/account"),
                Json{{"challengeId", sent.toStdString()}, {"code", code.trimmed().toStdString()}}, ApiAuth::account);
            answer = co_await std::move(deleting);
        } catch (const ApiError& error) {
            refused = error;
        }
        if (refused) {
            if (self) {
                // The comparison matters because cancelDeletion or a newer request may have
                // changed the challenge during the wait.
                if (codeSpent(*refused) && m_deletionChallenge == sent)
                    m_deletionChallenge.reset();
                if (codeIs(*refused, "SIGN_IN_REQUIRED"))
                    m_signInError = signInToContinue;
                Q_EMIT changed();
            }
            throw *refused;
        }
        const auto parsed = parseAccountDeletion(answer);
        if (!parsed)
            throw unreadable();
        deletion = *parsed;
        // The service has already deleted the account, so the caller gets the details even when
        // this object is gone.
        if (!self)
            co_return deletion;
        m_deletionChallenge.reset();
        m_deletionResendAt.reset();
        if (m_desk)
            m_desk->cancelReconnect();
        m_resumeAfterSignIn = linked;
        {
            auto forgetting = forgetAccount();
            co_await std::move(forgetting);
        }
        if (!self)
            co_return deletion;
        // Must come after forgetAccount, which copies the account's e-mail into this very member.
        m_signInEmail.clear(); // the deleted address is not offered again
        {
            auto forgetting = m_identity.forgetAfterAccountDeletion();
            co_await std::move(forgetting);
        }
        if (!self)
            co_return deletion;
        // With optional accounts the gate then offers a sign-in that can be skipped; with required
        // accounts it blocks.
        m_signInRequired = accountsMode() != AccountsMode::optional;
        m_signInSkipped = false;
        // The success notice uses the error member because signInError() is the text the sign-in
        // view can read.
        m_signInError = accountDeletedNotice();
        if (m_desk && m_desk->accountNotice() == signInToContinue)
            setNotice(QString());
        if (m_desk) {
            auto going = m_desk->goOfflineForAccount();
            co_await std::move(going);
        }
    } catch (...) {
        if (self) {
            m_signingOut = false;
            Q_EMIT changed();
        }
        throw;
    }
    if (self) {
        Q_EMIT changed();
        m_signingOut = false;
    }
    co_return deletion;
}

} // namespace fv
