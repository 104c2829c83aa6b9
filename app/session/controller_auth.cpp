/*
 * Runs the controller's side of a sign-in as a chain of nonce-bound steps. A challenge leads to a
 * key answer or a password prompt, a code request may follow, and a result ends the exchange. The
 * desk-wide state in the link decides which step is acceptable, while the nonces here tie each
 * message to its exchange. Enrollment runs beside this with its own nonce and message, and leaves
 * the sign-in state alone. Coroutines check that this object still exists after a wait before they
 * touch its members.
 */
#include "session/controller_auth.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "service/device_identity.h"
#include "session/session.h"
#include "text/text_rules.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace fv {

namespace {

// A missing field and one of another type look the same to the caller.
std::optional<QString> textField(const Json& message, const char* name)
{
    const auto it = message.find(name);
    if (it == message.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A JSON number that is a whole number (1.0 counts), as an integer.
std::optional<qint64> wholeNumber(const Json& message, const char* name)
{
    const auto it = message.find(name);
    if (it == message.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // Below 9e15, which is under 2^53, a double holds whole numbers exactly and the cast
        // cannot overflow. 6.0 gives 6, while 6.5 gives nothing.
        if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 9e15)
            return qint64(value);
    }
    return std::nullopt;
}

std::optional<double> number(const Json& message, const char* name)
{
    const auto it = message.find(name);
    if (it == message.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// Entries that are not text are skipped, so a mixed list is still searched to its end.
bool listHolds(const Json& list, const char* name)
{
    for (const auto& entry : list)
        if (entry.is_string() && entry.get<std::string>() == name)
            return true;
    return false;
}

QString attempts(qint64 n)
{
    return QString::number(n) + QStringLiteral(" attempt") + (n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

Json authUnsupported(const QString& nonce, const QString& reason)
{
    static const QStringList reasons = {QStringLiteral("browser"), QStringLiteral("declined"),
                                        QStringLiteral("unavailable"), QStringLiteral("not_requested")};
    // A reason outside the list is a caller's mistake and throws before a message is built.
    if (!reasons.contains(reason))
        throw ArgumentError(QStringLiteral("Unknown reason"));
    return Json{
        {"v", 1}, {"type", "auth.unsupported"}, {"nonce", nonce.toStdString()}, {"reason", reason.toStdString()}};
}

QString describeAuthFailure(const QString& reason, std::optional<qint64> seconds)
{
    if (reason == QLatin1String("locked_out")) {
        const qint64 total = seconds.value_or(900);
        // Rounds up to whole minutes, with one as the least: 900 seconds give 15, 61 give 2, and
        // zero or less gives 1. Adding the remainder as 0 or 1 avoids the overflow that adding 59
        // first could cause for a huge value.
        const qint64 minutes = std::max<qint64>(1, total > 0 ? total / 60 + (total % 60 != 0) : 0);
        return QStringLiteral("Locked out after too many failed attempts. Try again in ") + QString::number(minutes)
            + QStringLiteral(" minute") + (minutes > 1 ? QStringLiteral("s") : QString()) + QLatin1Char('.');
    }
    if (reason == QLatin1String("bad_credentials"))
        return QStringLiteral("Authentication failed: wrong password or invalid device signature.");
    if (reason == QLatin1String("not_trusted"))
        return QStringLiteral("This device is not trusted by the host, or its key has changed.");
    if (reason == QLatin1String("timeout"))
        return QStringLiteral("Authentication timed out.");
    if (reason == QLatin1String("unsupported"))
        return QStringLiteral("The host could not complete the sign-in. It may not accept this method, or it could not "
                              "start the session.");
    return QStringLiteral("Unattended authentication failed.");
}

QString wrongPasswordMessage(qint64 remaining)
{
    return QStringLiteral("Wrong password. ") + attempts(remaining)
        + QStringLiteral(" left before a 15-minute lockout. Failed attempts count for 5 minutes.");
}

QString wrongCodeMessage(qint64 remaining)
{
    return QStringLiteral("Wrong code. ") + attempts(remaining) + QStringLiteral(" left before a 15-minute lockout.");
}

ControllerAuth::ControllerAuth(Session& session, SessionLink& link) : m_session(session), m_link(link)
{
    m_transcriptFor = [this](QString nonce, QString purpose) { return m_session.transcript(nonce, purpose); };
}

// The state belongs to the whole desk, so a session that this desk hosts has to be ruled out here.
bool ControllerAuth::passwordRequested() const
{
    return !m_session.host() && m_link.controllerAuthState() == ControllerAuthState::passwordRequired;
}

bool ControllerAuth::codeRequested() const
{
    return !m_session.host() && m_link.controllerAuthState() == ControllerAuthState::codeRequired;
}

// Puts the same text in the sign-in state and the status line. It does not emit changed(); callers
// do that once their own fields are up to date.
void ControllerAuth::setState(ControllerAuthState state, const QString& text)
{
    m_link.setControllerAuth(state, text);
    m_link.setStatusLine(text);
}

QCoro::Task<void> ControllerAuth::challenge(Json message)
{
    if (m_session.host())
        co_return;
    const auto nonce = textField(message, "nonce");
    const auto purpose = textField(message, "purpose");
    const auto methods = message.find("methods");
    // Malformed challenges are dropped before the nonce is remembered, so a well-formed one with
    // the same nonce is still taken later.
    if (!nonce || !decodeBase64Url(*nonce, 32) || methods == message.end() || !methods->is_array() || !purpose
        || (*purpose != QLatin1String("unattended") && *purpose != QLatin1String("enroll")))
        co_return;
    if (m_seenChallenges.contains(*nonce))
        co_return;
    // Remembered before the first wait, so a copy that arrives while the key answer is being built
    // is already caught.
    m_seenChallenges.insert(*nonce);

    if (*purpose == QLatin1String("enroll")) {
        const std::shared_ptr<const DeviceIdentity> identity = m_link.deviceIdentity();
        // Enrollment needs an attended session with an id, a device identity, and a host that
        // takes a device key. While one question is still unanswered, a second is refused and the
        // first stays as it is.
        if (m_session.unattended() || m_session.record().id.isEmpty() || !identity || m_enrollRequest
            || !listHolds(*methods, "device-key")) {
            m_session.sendControl(authUnsupported(*nonce, QStringLiteral("unavailable")));
            co_return;
        }
        // The request is only stored here; answerEnroll sends the reply once the person decides.
        // The session id is kept so that the reply cannot go out in a different session.
        m_enrollRequest = EnrollRequest{m_session.record().id, *nonce, m_session.peerName(), identity->fingerprint()};
        Q_EMIT m_session.changed();
        co_return;
    }
    if (!m_session.unattended() || !m_link.unattendedRequested()) {
        m_session.sendControl(authUnsupported(*nonce, QStringLiteral("not_requested")));
        co_return;
    }
    // Once a password or code prompt is up, or a verdict has come, a new challenge is refused and
    // the running exchange keeps its nonce.
    if (m_link.controllerAuthState() != ControllerAuthState::pending) {
        m_session.sendControl(authUnsupported(*nonce, QStringLiteral("unavailable")));
        co_return;
    }
    // codeRequest and result accept only this nonce. The state stays pending while a key answer is
    // being built, so another challenge can replace the nonce; the earlier call then stops after
    // its wait without changing the state.
    m_challengeNonce = *nonce;
    const bool offersKey = listHolds(*methods, "device-key");
    const bool offersPassword = listHolds(*methods, "password");
    if (offersKey) {
        QPointer<ControllerAuth> self(this);
        auto answering = answerWithKey(*nonce, QStringLiteral("unattended"));
        const bool answered = co_await std::move(answering);
        if (!self)
            co_return;
        // A later challenge or the session's end may have moved on meanwhile.
        if (m_challengeNonce != nonce || m_link.controllerAuthState() != ControllerAuthState::pending)
            co_return;
        // Once a key answer is sent, no password is asked for this challenge. The password branch
        // below is reached when the host offers no key method, or when this desk has no identity
        // or transcript.
        if (answered) {
            setState(ControllerAuthState::authenticating,
                     QStringLiteral("Proving this device's identity to the host…"));
            Q_EMIT m_session.changed();
            co_return;
        }
    }
    if (offersPassword) {
        m_passwordNonce = *nonce;
        // An absolute time on the desk's clock: a challenge handled at 1000000 ms shows a deadline
        // of 1030000 ms.
        m_passwordDeadline = m_link.deskClock().nowMs() + passwordWaitMs;
        setState(ControllerAuthState::passwordRequired,
                 QStringLiteral("The host asks for its unattended access password"));
    } else {
        // No usable method is left, so the host is told and the state ends as unsupported instead
        // of staying pending.
        m_session.sendControl(authUnsupported(*nonce, QStringLiteral("unavailable")));
        setState(ControllerAuthState::unsupported, QStringLiteral("The host offered no method this device can use"));
    }
    Q_EMIT m_session.changed();
}

QCoro::Task<bool> ControllerAuth::answerWithKey(QString nonce, QString purpose)
{
    QPointer<ControllerAuth> self(this);
    // Holding the shared pointer keeps the same identity alive through the wait, so the public key
    // sent and the signature come from one key.
    const std::shared_ptr<const DeviceIdentity> identity = m_link.deviceIdentity();
    if (!identity)
        co_return false;
    auto building = m_transcriptFor(nonce, purpose);
    const std::optional<QString> transcript = co_await std::move(building);
    if (!self || !transcript)
        co_return false;
    Json response{{"v", 1},
                  {"type", "auth.response"},
                  {"nonce", nonce.toStdString()},
                  {"method", "device-key"},
                  {"publicKey", identity->publicKeyBase64().toStdString()},
                  {"signature", identity->sign(*transcript).toStdString()}};
    // Only a sign-in answer lists the factor, as the password answer also does; an enrollment
    // answer goes without it.
    if (purpose == QLatin1String("unattended"))
        response["factors"] = Json::array({"totp"});
    m_session.sendControl(response);
    co_return true;
}

void ControllerAuth::codeRequest(const Json& message)
{
    if (m_session.host())
        return;
    const auto nonce = textField(message, "nonce");
    // A code is taken only after an answer was sent, for the current nonce, and once per session,
    // since m_codeSent is not set back. The length must be 6 because submitCode accepts no other.
    if (!nonce || nonce != m_challengeNonce || m_link.controllerAuthState() != ControllerAuthState::authenticating
        || m_codeSent || wholeNumber(message, "digits") != std::optional<qint64>(6))
        return;
    const auto expires = wholeNumber(message, "expiresInSeconds");
    // A wait of 1 to 300 seconds is used as given, so 90 becomes 90000 ms. A missing value, 0 or
    // 301 gives the default of 60000 ms.
    const qint64 waitMs = expires && *expires >= 1 && *expires <= 300 ? *expires * 1000 : defaultCodeWaitMs;
    m_codeNonce = *nonce;
    m_codeDeadline = m_link.deskClock().nowMs() + waitMs;
    setState(ControllerAuthState::codeRequired,
             QStringLiteral("Enter the 6-digit code from the authenticator app for this desk."));
    Q_EMIT m_session.changed();
}

void ControllerAuth::submitCode(const QString& code)
{
    if (!m_codeNonce || !codeRequested())
        throw StateError(QStringLiteral("No code has been requested by the host"));
    const QString digits = removeJsSpace(code);
    // Both refusals throw before anything is sent or cleared, so after a mistyped code the prompt
    // and its deadline stand and the user can try again.
    if (!isAsciiDigits(digits, 6))
        throw StateError(QStringLiteral("Enter the 6 digits of the code"));
    m_session.sendControl(Json{{"v", 1},
                               {"type", "auth.code.response"},
                               {"nonce", m_codeNonce->toStdString()},
                               {"code", digits.toStdString()}});
    // Without the nonce a second submit throws. m_codeSent stays set so that result can still tell
    // that a later refusal concerns the code.
    m_codeNonce.reset();
    m_codeDeadline.reset();
    m_codeSent = true;
    setState(ControllerAuthState::authenticating, QStringLiteral("Checking the code…"));
    Q_EMIT m_session.changed();
}

void ControllerAuth::submitPassword(const QString& password)
{
    if (!m_passwordNonce || !passwordRequested())
        throw StateError(QStringLiteral("No password has been requested by the host"));
    if (password.isEmpty())
        throw StateError(QStringLiteral("Enter the password"));
    // Counted in UTF-16 code units: 1024 pass and 1025 are refused.
    if (password.size() > maxPasswordCharacters)
        throw StateError(QStringLiteral("That password is longer than any host accepts"));
    m_session.sendControl(Json{{"v", 1},
                               {"type", "auth.response"},
                               {"nonce", m_passwordNonce->toStdString()},
                               {"method", "password"},
                               {"password", password.toStdString()},
                               {"factors", Json::array({"totp"})}});
    // The nonce serves for one answer. The state set below is the one in which codeRequest and a
    // positive result are accepted.
    m_passwordNonce.reset();
    m_passwordDeadline.reset();
    setState(ControllerAuthState::authenticating, QStringLiteral("Checking the password…"));
    Q_EMIT m_session.changed();
}

QCoro::Task<void> ControllerAuth::answerEnroll(bool accept)
{
    if (!m_enrollRequest)
        co_return;
    // The request is copied and cleared before the wait, so a second click finds nothing to answer
    // and returns.
    const EnrollRequest request = *m_enrollRequest;
    m_enrollRequest.reset();
    QPointer<ControllerAuth> self(this);
    // If the session now has another id, nothing is sent and the question simply disappears.
    if (m_session.id() == request.sessionId) {
        bool answered = false;
        if (accept) {
            auto answering = answerWithKey(request.nonce, QStringLiteral("enroll"));
            answered = co_await std::move(answering);
            if (!self)
                co_return;
        }
        if (answered) {
            // Kept only after the key answer has gone out, so that result can recognize the host's
            // verdict on it.
            m_enrollNonce = request.nonce;
            m_enrollMessage = request.hostName + QStringLiteral(" is adding this device as trusted. Fingerprint ")
                + request.fingerprint;
        } else {
            // The host can tell a person's refusal, "declined", from a key answer that could not
            // be made, "unavailable".
            m_session.sendControl(
                authUnsupported(request.nonce, accept ? QStringLiteral("unavailable") : QStringLiteral("declined")));
            m_enrollMessage = accept ? QString(QStringLiteral("This device could not prove its key to ")
                                               + request.hostName + QLatin1Char('.'))
                                     : QString(QStringLiteral("You declined to let ") + request.hostName
                                               + QStringLiteral(" trust this device."));
        }
    }
    Q_EMIT m_session.changed();
}

void ControllerAuth::result(const Json& message)
{
    if (m_session.host())
        return;
    const auto nonce = textField(message, "nonce");
    // Tested first because an enrollment nonce is not stored as the challenge nonce and would be
    // dropped by the check further down. Clearing it makes a repeated verdict fall through to that
    // check.
    if (nonce && m_enrollNonce && nonce == m_enrollNonce) {
        m_enrollNonce.reset();
        const auto ok = message.find("ok");
        // Only a JSON true counts; a missing field or a 1 reads as not added.
        const bool trusted = ok != message.end() && *ok == Json(true);
        m_enrollMessage = m_session.peerName()
            + (trusted ? QStringLiteral(" now trusts this device for unattended access.")
                       : QStringLiteral(" did not add this device as trusted."));
        Q_EMIT m_session.changed();
        return;
    }
    if (!nonce || nonce != m_challengeNonce)
        return;
    const auto ok = message.find("ok");
    const ControllerAuthState state = m_link.controllerAuthState();
    if (ok != message.end() && ok->is_boolean() && ok->get<bool>()) {
        // Success is taken only after an answer was sent, so a repeat that finds the state already
        // authenticated is dropped.
        if (state != ControllerAuthState::authenticating)
            return;
        // The state carries no text here while the status line does, so setState, which writes one
        // text to both, does not fit.
        m_link.setControllerAuth(ControllerAuthState::authenticated, QString());
        m_link.setStatusLine(QStringLiteral("Connected (unattended)"));
        m_session.noteControl();
        Q_EMIT signedIn();
        Q_EMIT m_session.changed();
        return;
    }
    const QString reason = textField(message, "reason").value_or(QString());
    // Bounded (a year) so that no host's number overflows the clock's arithmetic.
    auto retryAfter = number(message, "retryAfterSeconds");
    if (retryAfter)
        retryAfter = std::clamp(*retryAfter, -maxRetryAfterSeconds, maxRetryAfterSeconds);
    const auto remaining = wholeNumber(message, "remaining");
    const bool passwordTimedOut = reason == QLatin1String("timeout") && state == ControllerAuthState::passwordRequired;
    // After submitCode the state is authenticating again, so m_codeSent is what still marks the
    // refusal as one about the code.
    const bool codeStep = state == ControllerAuthState::codeRequired || m_codeSent;
    const bool lockedOut = reason == QLatin1String("locked_out");
    if (lockedOut) {
        // The wait is recorded per desk. When the peer gave no desk id, the id that was asked for
        // is used; with neither, no wait is recorded but the state below still becomes locked out.
        QString deskId = m_session.state().peer().deskId;
        if (deskId.isEmpty())
            deskId = m_link.requestTargetId();
        deskId = removeJsSpace(deskId);
        if (!deskId.isEmpty()) {
            // Part seconds round up before the conversion: 0.2 gives 1000 ms and 61.5 gives 62000
            // ms. A missing, zero or negative value gives 900000 ms.
            const qint64 waitMs = retryAfter && *retryAfter > 0 ? qint64(std::ceil(*retryAfter)) * 1000
                                                                : defaultLockoutMs;
            m_link.lockOutUnattended(deskId, m_link.deskClock().nowMs() + waitMs);
        }
    }
    QString text;
    // The order matters: the code step has to come before the general bad_credentials case, or a
    // wrong code would be described as a wrong password. During the code step, 2 remaining gives
    // "Wrong code. 2 attempts left", and a missing or negative count gives the plain sentence.
    if (passwordTimedOut)
        text = QStringLiteral("Sign-in timed out: no password reached the host within 30 seconds.");
    else if (codeStep && reason == QLatin1String("timeout"))
        text = QStringLiteral("Sign-in timed out: no code reached the host within 60 seconds.");
    else if (codeStep && reason == QLatin1String("bad_credentials"))
        text = remaining && *remaining >= 0 ? wrongCodeMessage(*remaining)
                                            : QStringLiteral("Authentication failed: the code was not accepted.");
    else if (reason == QLatin1String("bad_credentials") && remaining && *remaining >= 0)
        text = wrongPasswordMessage(*remaining);
    else
        text = describeAuthFailure(reason,
                                   retryAfter ? std::optional<qint64>(qint64(std::ceil(*retryAfter))) : std::nullopt);
    setState(lockedOut ? ControllerAuthState::lockedOut : ControllerAuthState::failed, text);
    // With both nonces gone, submitPassword and submitCode refuse, and no deadline is left for a
    // prompt to show.
    m_passwordNonce.reset();
    m_passwordDeadline.reset();
    m_codeNonce.reset();
    m_codeDeadline.reset();
    Q_EMIT m_session.changed();
}

} // namespace fv
