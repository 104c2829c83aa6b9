/*
 * Makes and checks the password verifier and the authenticator codes. A password goes as UTF-8
 * through Argon2id on a worker, and the digest is compared with the stored one; making a verifier
 * takes the same path with a fresh salt. An authenticator secret is kept as base32, decoded to a
 * key, and turned into the codes of the steps around the present time. No state is kept here:
 * randomness, the time and the last accepted step come from the caller.
 */
#include "desk/unattended_secrets.h"

#include "platform/errors.h"
#include "platform/random.h"
#include "service/device_identity.h"
#include "text/text_rules.h"

#include <QCoroFuture>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <argon2.h>
#include <sodium.h>

namespace fv {

namespace {

// A character's position is its 5-bit value: A is 0, Z is 25, 2 is 26 and 7 is 31.
constexpr char base32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int maxPasswordUnits = 1024;
constexpr int maxSecretChars = 1024;

// Walks whole code points, so a character stored as a surrogate pair is tested and copied as one.
QString withoutSpace(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4())
        if (!isJsSpace(c))
            out += QString::fromUcs4(&c, 1);
    return out;
}

} // namespace

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // The length check returns early; only the contents are compared in constant time.
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || sodium_memcmp(a.constData(), b.constData(), std::size_t(a.size())) == 0;
}

// ---- base32

std::optional<QByteArray> base32Decode(const QString& text)
{
    QString clean = withoutSpace(text);
    clean.remove(QLatin1Char('='));
    clean = clean.toUpper();
    if (clean.isEmpty() || clean.size() > maxSecretChars)
        return std::nullopt;
    QByteArray out;
    quint32 pending = 0;
    int bits = 0;
    for (const QChar c : clean) {
        // The range check comes before the narrowing to char: U+0141 would otherwise become 0x41
        // and pass as "A".
        const char* at = c.unicode() < 128 ? std::strchr(base32Alphabet, char(c.unicode())) : nullptr;
        // `strchr` also finds the terminating zero of the alphabet, so a NUL character needs its
        // own refusal or it would count as value 32.
        if (!at || c.unicode() == 0)
            return std::nullopt;
        // "MY" is 12 and 24, making 408 in 10 bits; shifting out the 2 spare bits gives 102, the
        // byte "f". Older bits remain in `pending`, but the mask ignores them.
        pending = (pending << 5) | quint32(at - base32Alphabet);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((pending >> bits) & 0xFF));
        }
    }
    return out;
}

std::optional<QByteArray> base32Decode(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return base32Decode(QString::fromStdString(value.get<std::string>()));
}

QString base32Encode(const QByteArray& bytes)
{
    QString out;
    quint32 pending = 0;
    int bits = 0;
    for (const char byte : bytes) {
        // The cast to quint8 keeps a byte of 0x80 or more from being sign-extended over the
        // pending bits.
        pending = (pending << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out += QLatin1Char(base32Alphabet[(pending >> bits) & 0x1F]);
        }
    }
    // Left-over bits are filled with zeros on the right: "f" gives "M", then its last 3 bits
    // shifted by 2 give 24, "Y".
    if (bits > 0)
        out += QLatin1Char(base32Alphabet[(pending << (5 - bits)) & 0x1F]);
    return out;
}

// ---- Argon2id

QCoro::Task<QByteArray> argon2idDigest(QString password, QByteArray salt, quint32 m, quint32 t, quint32 p)
{
    QByteArray utf8 = password.toUtf8();
    // The worker gets copies and hands back the digest or the library's error code.
    auto work = QtConcurrent::run([utf8, salt, m, t, p]() mutable {
        QByteArray digest(PasswordHash::hashBytes, '\0');
        const int rc = argon2id_hash_raw(t, m, p, utf8.constData(), std::size_t(utf8.size()), salt.constData(),
                                         std::size_t(salt.size()), digest.data(), std::size_t(digest.size()));
        sodium_memzero(utf8.data(), std::size_t(utf8.size()));
        return std::make_pair(rc, digest);
    });
    sodium_memzero(utf8.data(), std::size_t(utf8.size()));
    const auto [rc, digest] = co_await std::move(work);
    // A failed derivation, such as one short of memory, throws, so it is not mistaken for a wrong
    // password.
    if (rc != ARGON2_OK)
        throw StateError(QStringLiteral("The password could not be checked: ")
                         + QString::fromUtf8(argon2_error_message(rc)));
    co_return digest;
}

QCoro::Task<bool> verifyPassword(PasswordHash verifier, QString password)
{
    if (password.isEmpty() || password.size() > maxPasswordUnits)
        co_return false;
    // Uses the salt and cost stored in the verifier, not the present defaults, or older verifiers
    // would stop matching.
    auto derive = argon2idDigest(password, verifier.salt, verifier.m, verifier.t, verifier.p);
    const QByteArray digest = co_await std::move(derive);
    co_return sameBytes(digest, verifier.hash);
}

QCoro::Task<PasswordHash> makePasswordHash(QString password, RandomSource& random)
{
    if (password.isEmpty() || password.size() > maxPasswordUnits)
        throw ArgumentError(QStringLiteral("The password must have 1 to 1024 characters."));
    PasswordHash out;
    // Salt and ID are both drawn before the wait, so `random` is not used once the coroutine has
    // suspended.
    out.salt = random.bytes(PasswordHash::defaultSaltBytes);
    out.id = encodeBase64Url(random.bytes(12));
    auto derive = argon2idDigest(password, out.salt, out.m, out.t, out.p);
    out.hash = co_await std::move(derive);
    co_return out;
}

// ---- TOTP

namespace Totp {

qint64 stepAt(qint64 epochMs)
{
    // Both divisions round down: 59999 ms is 59 s and step 1, 60000 ms is step 2.
    return epochMs / 1000 / stepSeconds;
}

QString code(const QByteArray& key, qint64 step)
{
    QByteArray message(8, '\0');
    quint64 counter = quint64(step);
    // Fills the counter from the last byte backwards, giving the big-endian order the standard
    // needs; step 1 is seven zero bytes and a 1.
    for (int i = 7; i >= 0; --i) {
        message[i] = char(counter & 0xFF);
        counter >>= 8;
    }
    const QByteArray digest = QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1);
    // The low four bits give 0 to 15, so the four bytes read from there end at index 18 at most,
    // inside the 20-byte digest.
    const int offset = quint8(digest.at(digest.size() - 1)) & 0x0F;
    // Clearing the top bit leaves a 31-bit number, and the casts prevent sign extension.
    const quint32 number = (quint32(quint8(digest.at(offset)) & 0x7F) << 24)
        | (quint32(quint8(digest.at(offset + 1))) << 16) | (quint32(quint8(digest.at(offset + 2))) << 8)
        | quint32(quint8(digest.at(offset + 3)));
    // 2000042 leaves 42 and becomes "000042"; `matchStep` compares texts, so the zeros matter.
    return QStringLiteral("%1").arg(number % 1000000, digits, 10, QLatin1Char('0'));
}

std::optional<qint64> matchStep(const QByteArray& key, const Json& offered, qint64 nowMs, std::optional<qint64> after)
{
    if (!offered.is_string())
        return std::nullopt;
    const std::string text = offered.get<std::string>();
    if (text.size() != std::size_t(digits)
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const QByteArray given = QByteArray::fromStdString(text);
    const qint64 now = stepAt(nowMs);
    std::optional<qint64> found;
    // The loop does not stop at a match, so its length does not tell which step matched. With the
    // present step 100 and `after` 100, only step 101 can still count, which refuses a repeated
    // code once the caller has stored its step.
    for (qint64 step = now - 1; step <= now + 1; ++step) {
        const bool match = sameBytes(code(key, step).toUtf8(), given);
        if (match && !found && (!after || step > *after))
            found = step;
    }
    return found;
}

} // namespace Totp

QString newAuthenticatorSecret(RandomSource& random)
{
    // 160 bits divide evenly into 32 groups of five, so no filled-up last character arises.
    return base32Encode(random.bytes(20));
}

QString authenticatorLink(const QString& secret, const QString& label)
{
    const QString issuer = QStringLiteral("Farolivent");
    // The label is percent-encoded ("My desk" becomes "My%20desk") with colons left alone, while
    // base32 needs no escaping. The digits and period are literals that must stay equal to
    // `Totp::digits` and `Totp::stepSeconds`.
    return QStringLiteral("otpauth://totp/")
        + QString::fromLatin1(QUrl::toPercentEncoding(issuer + QLatin1Char(':') + label, ":"))
        + QStringLiteral("?secret=") + secret + QStringLiteral("&issuer=") + issuer
        + QStringLiteral("&algorithm=SHA1&digits=6&period=30");
}

bool textHoldsSecret(const QString& text, const QString& secret)
{
    // Every text contains the empty string, so without this check any text would be reported as
    // holding the secret.
    if (secret.isEmpty())
        return false;
    return withoutSpace(text).toUpper().contains(secret.toUpper());
}

} // namespace fv
