#pragma once
// The two secret checks of unattended hosting and how their secrets are made: the Argon2id
// password verifier (checked on a worker thread, never on the event loop) and the six-digit
// authenticator codes of RFC 6238 (HMAC-SHA1, 30 s steps). Every comparison of secret bytes
// runs in constant time.
#include "desk/unattended_policy.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

namespace fv {

class RandomSource;

// RFC 4648 base32: white space and "=" anywhere are dropped and lower case is read as upper
// case; empty, longer than 1024 characters, or a character outside the alphabet gives none.
// Bits left over at the end are dropped.
std::optional<QByteArray> base32Decode(const QString& text);
std::optional<QByteArray> base32Decode(const Json& value);
// Upper case, without padding.
QString base32Encode(const QByteArray& bytes);

// Argon2id (version 0x13) of the UTF-8 bytes of `password` with the verifier's salt and cost,
// 32 bytes long, computed on a worker thread. Throws StateError when the derivation fails.
QCoro::Task<QByteArray> argon2idDigest(QString password, QByteArray salt, quint32 m, quint32 t, quint32 p);
// Whether `password` matches `verifier`: an empty password or one longer than 1024 UTF-16
// units is wrong without any hashing; a stored hash of another length never matches.
QCoro::Task<bool> verifyPassword(PasswordHash verifier, QString password);
// A new verifier for `password` at the default cost with a fresh salt and id.
QCoro::Task<PasswordHash> makePasswordHash(QString password, RandomSource& random);

// The authenticator codes.
namespace Totp {
constexpr int stepSeconds = 30;
constexpr int digits = 6;
// Whole 30 s periods since the epoch.
qint64 stepAt(qint64 epochMs);
// The code of `step` for `key`, six digits with leading zeros.
QString code(const QByteArray& key, qint64 step);
// The step (one before, the current one or one after) whose code is `offered`, later than
// `after` when given; none when no step counts or the offer is not six ASCII digits as text.
// All three codes are computed and compared in full.
std::optional<qint64> matchStep(const QByteArray& key, const Json& offered, qint64 nowMs, std::optional<qint64> after);
} // namespace Totp

// A new authenticator secret: 20 random bytes in base32 (32 characters).
QString newAuthenticatorSecret(RandomSource& random);
// The link authenticator apps read: otpauth://totp/Farolivent:<label>?secret=...&issuer=...
QString authenticatorLink(const QString& secret, const QString& label);
// Whether `text`, with its white space removed and in upper case, holds `secret` in upper case.
bool textHoldsSecret(const QString& text, const QString& secret);

// Byte strings compared in constant time; different lengths are unequal.
bool sameBytes(const QByteArray& a, const QByteArray& b);

} // namespace fv
