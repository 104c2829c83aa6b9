// Accounts: configuration, e-mail sign-in with two-step verification, details, sign-out, deletion.
#include "service_core.h"

#include <QWebSocket>
#include <cstdio>
#include <cstdlib>
#include <liboath/oath.h>

namespace fv::dev {

namespace {

// Turns a mailed code into an account token, and uses the same kind of challenge to confirm
// deletion of the account. emailStart() stores a challenge with the digest of the code from
// mailCode(); emailVerify() consumes it and either answers with a token from signedIn() or opens a
// second challenge for twoStepVerify(). Accounts are also reached through accountByEmail and
// accountByToken, which must change together with the accounts map. Refusals leave the handlers as
// exceptions, so the steps after a check run only when it passed. DevService::setTwoStep() stores
// the secret and recovery codes that twoStepVerify() compares.
constexpr int twoStepTtlSeconds = 300;

bool validEmail(const QString& email)
{
    // The limit counts UTF-8 bytes, so an address with non-ASCII letters reaches it with fewer
    // characters.
    if (email.isEmpty() || email.toUtf8().size() > 254)
        return false;
    for (QChar c : email)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    const qsizetype at = email.indexOf(u'@');
    return at > 0 && email.count(u'@') == 1 && email.mid(at + 1).contains(u'.');
}

// Initializes liboath on the first call and remembers the outcome; the static makes later calls
// return the same answer.
bool oathReady()
{
    static const bool ready = oath_init() == OATH_OK;
    return ready;
}

// RFC 6238 with SHA-1, six digits and 30 s steps, one step of drift either way. Answers the
// step the code belongs to.
std::optional<qint64> totpStep(const QByteArray& secret, const QString& code, const QDateTime& at)
{
    if (!oathReady() || secret.isEmpty() || code.size() != 6)
        return std::nullopt;
    // Compares with '0' to '9' directly, because QChar::isDigit() would also accept digits of
    // other scripts, which toLatin1() below cannot carry over.
    for (QChar c : code)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    int position = 0;
    uint64_t counter = 0;
    const QByteArray digits = code.toLatin1();
    // A window of 1 admits the neighbouring steps: at 59 s the current step is 59 / 30 = 1, so
    // codes of steps 0, 1 and 2 match. A negative result means no match or an error; the matching
    // step comes back in counter.
    const int found = oath_totp_validate3(secret.constData(), size_t(secret.size()), time_t(at.toSecsSinceEpoch()),
                                          OATH_TOTP_DEFAULT_TIME_STEP_SIZE, 0, 1, &position, &counter,
                                          digits.constData());
    if (found < 0)
        return std::nullopt;
    // The caller stores this step, so that a code cannot be used again within its window.
    return qint64(counter);
}

// Gives the code without surrounding white space. A missing or non-text code is refused before any
// challenge is looked up, so it costs no attempt.
QString normalizedCode(const Json& body)
{
    const auto code = stringMember(body, "code");
    if (!code)
        refuse(400, "INVALID_REQUEST", QStringLiteral("Send the code as text."), QStringLiteral("code"));
    return code->trimmed();
}

} // namespace

HttpAnswer ServiceCore::authConfig() const
{
    Json out = Json::object();
    out["accounts"] = jsonString(accountsModeName(opt.accounts));
    out["codeLength"] = opt.codeLength;
    out["codeTTLSeconds"] = opt.codeTtlSeconds;
    out["announcement"] = announcement;
    return json(200, out);
}

// Creates a code, files it in the mailbox with its purpose and challenge, and returns the plain
// text so that the caller can store its digest in the challenge.
QString ServiceCore::mailCode(const QString& email, const QString& purpose, const QString& challengeId)
{
    // The configured length is held between 4 and 12: 3 gives four digits, 20 gives twelve.
    const QString code = randomDigits(qBound(4, opt.codeLength, 12));
    mailbox.append(MailedCode{email, purpose, challengeId, code});
    if (opt.printCodes) {
        // This service never sends e-mail: the code goes to its own console for the developer.
        std::printf("farolivent-devservice: %s code for %s: %s\n", qPrintable(purpose), qPrintable(email),
                    qPrintable(code));
        // Flushed at once, since output to a pipe would otherwise sit in the buffer while someone
        // waits for the code.
        std::fflush(stdout);
    }
    return code;
}

// Finds the account of an address or creates it, so a first sign-in is also the registration.
// Expects the address already trimmed and lower-cased; another spelling would become a second
// account.
Account& ServiceCore::accountForEmail(const QString& email)
{
    const QString id = accountByEmail.value(email);
    if (!id.isEmpty())
        return accounts.at(id);
    Account account;
    account.accountId = newUuid();
    account.email = email;
    account.createdAt = now();
    // The index entry and the account are added together; the lookup above uses accounts.at(),
    // which throws if an indexed id has no account.
    accountByEmail.insert(email, account.accountId);
    return accounts.emplace(account.accountId, account).first->second;
}

// Issues a new token and leaves earlier ones valid, so an account can be signed in at several
// places. The plain token goes into the answer, while the records keep its digest.
Json ServiceCore::signedIn(Account& account)
{
    const QString token = randomToken();
    const QByteArray digest = secretDigest(token);
    // The digest is stored twice: accountByToken finds the account for a request, and the
    // account's own list lets deleteAccount() revoke all its tokens.
    account.tokenDigests.append(digest);
    accountByToken.insert(digest, account.accountId);
    Json out = Json::object();
    out["accountToken"] = jsonString(token);
    out["account"] = Json{{"accountId", jsonString(account.accountId)}, {"email", jsonString(account.email)}};
    return out;
}

HttpAnswer ServiceCore::emailStart(const Json& body)
{
    if (opt.accounts == AccountsMode::Off)
        refuse(404, "NOT_FOUND", QStringLiteral("This service has no accounts."), QStringLiteral("accounts_off"));
    // A missing or non-text address becomes an empty string, which validEmail() refuses like any
    // other bad one.
    const QString email = stringMember(body, "email").value_or(QString()).trimmed().toLower();
    if (!validEmail(email))
        refuse(400, "INVALID_EMAIL", QStringLiteral("Enter a valid email address."));
    const QDateTime last = lastCodeSent.value(email);
    if (last.isValid()) {
        // With a wait of 60 s and 20 s gone by, the request is refused with 40 s left; at exactly
        // 60 s it goes through. An address without an earlier code has an invalid time and skips
        // this.
        const qint64 since = last.secsTo(now());
        if (since < opt.resendAfterSeconds)
            refuse(429, "RATE_LIMITED", QStringLiteral("A code was sent a moment ago."), QStringLiteral("otp_resend"),
                   int(opt.resendAfterSeconds - since));
    }
    Challenge challenge;
    challenge.kind = Challenge::Kind::SignIn;
    challenge.id = newUuid();
    challenge.email = email;
    challenge.expiresAt = now().addSecs(opt.codeTtlSeconds);
    challenge.attemptsLeft = opt.codeAttempts;
    // The id has to be set before this line, because mailCode() files it with the code.
    challenge.codeDigest = secretDigest(mailCode(email, QStringLiteral("sign-in"), challenge.id));
    challenges.emplace(challenge.id, challenge);
    // Recorded after the challenge is stored, so refused requests do not extend the wait.
    lastCodeSent.insert(email, now());

    Json out = Json::object();
    out["challengeId"] = jsonString(challenge.id);
    out["resendAfterSeconds"] = opt.resendAfterSeconds;
    out["expiresAt"] = jsonString(isoTime(challenge.expiresAt));
    return json(200, out);
}

// Checks the mailed code and finishes the sign-in, or answers 401 with a second challenge when the
// account uses two-step verification.
HttpAnswer ServiceCore::emailVerify(const Json& body)
{
    const auto challengeId = stringMember(body, "challengeId");
    const QString code = normalizedCode(body);
    auto it = challengeId ? challenges.find(*challengeId) : challenges.end();
    // Unknown, expired and wrong-kind ids get the same answer. A challenge of another kind is left
    // in place, so sending its id here does not use it up; one of the right kind can only be here
    // because it expired, and is removed.
    if (it == challenges.end() || it->second.kind != Challenge::Kind::SignIn || it->second.expiresAt <= now()) {
        if (it != challenges.end() && it->second.kind == Challenge::Kind::SignIn)
            challenges.erase(it);
        refuse(410, "OTP_EXPIRED", QStringLiteral("This code has expired. Ask for a new one."));
    }
    Challenge& challenge = it->second;
    if (!sameDigest(challenge.codeDigest, secretDigest(code))) {
        // Copied out because the challenge may be erased next. With one attempt left, a wrong code
        // gives 0, removes the challenge and reports attemptsLeft 0; the next try then gets
        // OTP_EXPIRED.
        const int left = --challenge.attemptsLeft;
        if (left <= 0)
            challenges.erase(it);
        Refusal refusal{
            400, QStringLiteral("OTP_INVALID"), QStringLiteral("That code is not right."), {}, std::nullopt};
        refusal.extra["attemptsLeft"] = qMax(0, left);
        throw refusal;
    }
    // Taken by value before the erase, which ends the life of the challenge reference. Erasing
    // first makes the code work once, even when a second step follows.
    const QString email = challenge.email;
    challenges.erase(it);
    Account& account = accountForEmail(email);
    if (account.twoStep) {
        Challenge second;
        second.kind = Challenge::Kind::TwoStep;
        second.id = newUuid();
        second.email = email;
        second.accountId = account.accountId;
        // The second step has its own 300 s, counted from the accepted mail code and independent
        // of codeTtlSeconds.
        second.expiresAt = now().addSecs(twoStepTtlSeconds);
        second.attemptsLeft = opt.codeAttempts;
        challenges.emplace(second.id, second);
        // No token exists yet at this point; the client gets just the id it must send to
        // twoStepVerify().
        Refusal refusal{401,
                        QStringLiteral("TWO_STEP_REQUIRED"),
                        QStringLiteral("Enter the code from your authenticator app."),
                        {},
                        std::nullopt};
        refusal.extra["challengeId"] = jsonString(second.id);
        throw refusal;
    }
    return json(200, signedIn(account));
}

// Accepts either an authenticator code or one of the account's recovery codes against the
// challenge opened by emailVerify().
HttpAnswer ServiceCore::twoStepVerify(const Json& body)
{
    const auto challengeId = stringMember(body, "challengeId");
    // Brought to the form setTwoStep() stores: "ab12-cd34" becomes "AB12CD34", and an
    // authenticator code typed as "123 456" becomes "123456".
    QString code = normalizedCode(body).toUpper();
    code.remove(u' ');
    code.remove(u'-');
    auto it = challengeId ? challenges.find(*challengeId) : challenges.end();
    if (it == challenges.end() || it->second.kind != Challenge::Kind::TwoStep || it->second.expiresAt <= now()) {
        if (it != challenges.end() && it->second.kind == Challenge::Kind::TwoStep)
            challenges.erase(it);
        refuse(410, "TWO_STEP_EXPIRED", QStringLiteral("This sign-in has expired. Start again with a new email code."));
    }
    Challenge& challenge = it->second;
    // The account can have been deleted between the two steps, since deleteAccount() does not
    // remove sign-in challenges.
    const auto accountIt = accounts.find(challenge.accountId);
    if (accountIt == accounts.end()) {
        challenges.erase(it);
        refuse(410, "TWO_STEP_EXPIRED", QStringLiteral("This sign-in has expired. Start again with a new email code."));
    }
    Account& account = accountIt->second;
    bool ok = false;
    // The step must be later than the last accepted one: after step 100 the codes of 99 and 100
    // are refused although they may still lie in the drift window, and 101 is accepted.
    if (const auto step = totpStep(account.twoStepSecret, code, now()); step && *step > account.lastTwoStepStep) {
        account.lastTwoStepStep = *step;
        ok = true;
    }
    if (!ok) {
        for (qsizetype i = 0; i < account.recoveryCodes.size(); ++i) {
            if (sameSecret(account.recoveryCodes[i], code)) {
                // The break after the removal matters, as the list has shifted under the index.
                account.recoveryCodes.removeAt(i); // a recovery code works once
                ok = true;
                break;
            }
        }
    }
    if (!ok) {
        // One counter covers both kinds of code, so trying recovery codes gives no additional
        // attempts.
        const int left = --challenge.attemptsLeft;
        if (left <= 0)
            challenges.erase(it);
        Refusal refusal{
            400, QStringLiteral("TWO_STEP_INVALID"), QStringLiteral("That code is not right."), {}, std::nullopt};
        refusal.extra["attemptsLeft"] = qMax(0, left);
        throw refusal;
    }
    // Used up before the token is issued, so the same challenge cannot sign in twice.
    challenges.erase(it);
    return json(200, signedIn(account));
}

// Lists the account and the devices attached to it, found by walking all devices, as no index by
// account is used.
HttpAnswer ServiceCore::me(const Caller& caller)
{
    Account& account = requireAccount(caller);
    Json list = Json::array();
    for (const auto& [id, device] : devices) {
        if (device.accountId != account.accountId)
            continue;
        Json entry = Json::object();
        entry["deviceId"] = jsonString(id);
        entry["publicId"] = jsonString(device.publicId);
        entry["name"] = jsonString(device.name);
        entry["platform"] = jsonString(device.platform);
        // Hidden takes precedence: a device that is not visible is reported as "hidden" even while
        // it is connected.
        entry["status"] = !device.visible ? "hidden" : online(id) ? "online" : "offline";
        // A device without a recorded time gets null rather than an empty text.
        entry["lastSeen"] = device.lastSeen.isValid() ? jsonString(isoTime(device.lastSeen)) : Json(nullptr);
        entry["wol"] = device.wol.has_value();
        list.push_back(entry);
    }
    Json out = Json::object();
    out["account"] = Json{{"accountId", jsonString(account.accountId)}, {"email", jsonString(account.email)}};
    out["devices"] = list;
    out["twoStep"] = Json{{"enabled", account.twoStep}};
    return json(200, out);
}

// Ends the sign-in of this call and, if a deviceToken is sent along, detaches that device from the
// account as well.
HttpAnswer ServiceCore::signOut(const Json& body, const Caller& caller)
{
    Account& account = requireAccount(caller);
    // The member is optional, but when present it must be text; the refusal comes before anything
    // is changed, so the account token stays valid.
    if (body.is_object() && body.contains("deviceToken")) {
        const auto token = stringMember(body, "deviceToken");
        if (!token)
            refuse(400, "INVALID_REQUEST", QStringLiteral("deviceToken must be text."), QStringLiteral("deviceToken"));
        const QString deviceId = deviceByToken.value(secretDigest(*token));
        // A device of another account, or an unknown token, is passed over silently and the
        // sign-out still succeeds.
        if (!deviceId.isEmpty() && devices.at(deviceId).accountId == account.accountId) {
            devices.at(deviceId).accountId.clear();
            // Where accounts are required a detached device may not stay connected, so its link is
            // closed; in the other modes it stays online without an account.
            if (opt.accounts == AccountsMode::Required)
                if (QWebSocket* socket = socketOf.value(deviceId))
                    closeLink(socket, int(QWebSocketProtocol::CloseCodePolicyViolated), QStringLiteral("Signed out"));
        }
    }
    // Only the token this call came with is revoked; other sign-ins of the account stay.
    account.tokenDigests.removeAll(caller.tokenDigest);
    accountByToken.remove(caller.tokenDigest);
    return json(204, nullptr);
}

// Opens a deletion challenge tied to the signed-in account; deleteAccount() compares that account
// id, so the code is of no use to another account.
HttpAnswer ServiceCore::deletionCode(const Caller& caller)
{
    Account& account = requireAccount(caller);
    Challenge challenge;
    challenge.kind = Challenge::Kind::Deletion;
    challenge.id = newUuid();
    challenge.email = account.email;
    challenge.accountId = account.accountId;
    challenge.expiresAt = now().addSecs(opt.codeTtlSeconds);
    challenge.attemptsLeft = opt.codeAttempts;
    challenge.codeDigest = secretDigest(mailCode(account.email, QStringLiteral("deletion"), challenge.id));
    challenges.emplace(challenge.id, challenge);
    Json out = Json::object();
    out["challengeId"] = jsonString(challenge.id);
    out["resendAfterSeconds"] = opt.resendAfterSeconds;
    out["expiresAt"] = jsonString(isoTime(challenge.expiresAt));
    return json(200, out);
}

// Deletes the account after a mailed code, together with its devices, tokens and wake requests.
// The account record goes last, because the steps before it still read its token list and address.
HttpAnswer ServiceCore::deleteAccount(const Json& body, const Caller& caller)
{
    Account& account = requireAccount(caller);
    const auto challengeId = stringMember(body, "challengeId");
    const QString code = normalizedCode(body);
    auto it = challengeId ? challenges.find(*challengeId) : challenges.end();
    // An id that belongs to another account is answered like an expired one, and that account's
    // challenge is left untouched.
    if (it == challenges.end() || it->second.kind != Challenge::Kind::Deletion
        || it->second.accountId != account.accountId || it->second.expiresAt <= now()) {
        if (it != challenges.end() && it->second.kind == Challenge::Kind::Deletion
            && it->second.accountId == account.accountId)
            challenges.erase(it);
        refuse(410, "OTP_EXPIRED", QStringLiteral("This code has expired. Ask for a new one."));
    }
    if (!sameDigest(it->second.codeDigest, secretDigest(code))) {
        const int left = --it->second.attemptsLeft;
        if (left <= 0)
            challenges.erase(it);
        Refusal refusal{
            400, QStringLiteral("OTP_INVALID"), QStringLiteral("That code is not right."), {}, std::nullopt};
        refusal.extra["attemptsLeft"] = qMax(0, left);
        throw refusal;
    }
    challenges.erase(it);

    // A copy, since the account it comes from is erased below while the id is still needed.
    const QString accountId = account.accountId;
    // The ids are gathered first because forgetDevice() erases from devices, which would
    // invalidate the iterator of a loop running over it.
    QStringList owned;
    for (const auto& [id, device] : devices)
        if (device.accountId == accountId)
            owned << id;
    for (const QString& id : owned)
        forgetDevice(id, QStringLiteral("service_ended"));
    for (const QByteArray& digest : account.tokenDigests)
        accountByToken.remove(digest);
    accountByEmail.remove(account.email);
    // erase() returns the next valid iterator, so the loop advances there or through std::next(),
    // not in its header.
    for (auto w = wakes.begin(); w != wakes.end();)
        w = w->second.accountId == accountId ? wakes.erase(w) : std::next(w);
    accounts.erase(accountId);
    return json(200, Json{{"deleted", true}, {"devices", owned.size()}});
}

// Removes a device and what refers to it. Sessions are finished and the link is closed while the
// device record still exists; the id must name a known device, because devices.at() throws
// otherwise.
void ServiceCore::forgetDevice(const QString& deviceId, const QString& reason)
{
    // Sessions are ended rather than erased, so sessionOrder and sessions keep their entries and
    // the loop can go on.
    for (const QString& id : sessionOrder) {
        Session& session = sessions.at(id);
        if (session.open() && session.involves(deviceId))
            finishSession(session, QStringLiteral("ended"), reason, QString());
    }
    if (QWebSocket* socket = socketOf.value(deviceId))
        closeLink(socket, int(QWebSocketProtocol::CloseCodePolicyViolated), QStringLiteral("Signed out"));
    // A reference into the map: the index entries must be removed through it before the erase on
    // the last line ends it.
    const Device& device = devices.at(deviceId);
    deviceByPublicId.remove(device.publicId);
    deviceByToken.remove(device.tokenDigest);
    lastWakeOf.remove(deviceId);
    devices.erase(deviceId);
}

} // namespace fv::dev

namespace fv::dev {

// Sets up two-step verification for an address, creating the account if needed. An empty secret
// with recovery codes leaves those as the sole second step; with both empty, two-step verification
// is switched off. Returns false, with nothing changed, for a bad address, an undecodable secret
// or when liboath is not ready.
bool DevService::setTwoStep(const QString& email, const QString& base32Secret, const QStringList& recoveryCodes)
{
    const QString address = email.trimmed().toLower();
    if (!validEmail(address) || !oathReady())
        return false;
    QByteArray secret;
    if (!base32Secret.isEmpty()) {
        // Secrets are often written in lower case and in groups, so "abcd efgh" is decoded as
        // "ABCDEFGH".
        QByteArray text = base32Secret.toUpper().toLatin1();
        text.replace(' ', QByteArray());
        char* decoded = nullptr;
        size_t length = 0;
        if (oath_base32_decode(text.constData(), size_t(text.size()), &decoded, &length) != OATH_OK || length == 0) {
            std::free(decoded);
            return false;
        }
        // Copies the bytes, so the buffer liboath allocated can be freed right after.
        secret = QByteArray(decoded, qsizetype(length));
        std::free(decoded);
    }
    // Reached only after the secret decoded, so a bad secret does not leave a new account behind.
    Account& account = d->accountForEmail(address);
    account.twoStep = !secret.isEmpty() || !recoveryCodes.isEmpty();
    account.twoStepSecret = secret;
    // -1 lies below any real step, so the first valid code of the new secret is accepted whatever
    // the old one had used.
    account.lastTwoStepStep = -1;
    account.recoveryCodes.clear();
    for (QString recovery : recoveryCodes) {
        // Must match the clean-up in twoStepVerify(), which compares the stored text with the
        // typed code after the same changes.
        recovery = recovery.toUpper();
        recovery.remove(u'-');
        recovery.remove(u' ');
        account.recoveryCodes << recovery;
    }
    return true;
}

} // namespace fv::dev
