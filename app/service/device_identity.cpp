/*
 * Turns a 32-byte Ed25519 seed into a signing key pair and keeps that seed as base64url text in
 * one secure-store record. loadOrCreate is where the store is used: it decodes the record and
 * rebuilds the pair through fromSeed, or takes a pair from generate and writes its seed before
 * handing the identity out. The public key is derived again on each load, not stored. Callers get
 * shared pointers to const, and signing only reads the secret key.
 */
#include "service/device_identity.h"

#include "platform/errors.h"

#include <QCryptographicHash>
#include <sodium.h>

#include <stdexcept>

namespace fv {

namespace {

bool sodiumReady()
{
    // The static runs sodium_init once, even with several threads arriving together. It returns 1
    // when the library was already initialised, so only a negative result counts as failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Spelled out as ASCII ranges because QChar's own letter and digit tests also accept other
// scripts.
bool base64UrlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
}

} // namespace

QString encodeBase64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> decodeBase64Url(const QString& value, std::optional<int> length)
{
    if (value.isEmpty() || value.size() > 4096)
        return std::nullopt;
    qsizetype end = value.size();
    while (end > 0 && value.at(end - 1) == QLatin1Char('='))
        --end;
    const qsizetype given = value.size() - end;
    if (end == 0 || given > 2)
        return std::nullopt;
    for (qsizetype i = 0; i < end; ++i)
        if (!base64UrlCharacter(value.at(i)))
            return std::nullopt;
    // One character over a whole group carries fewer than 8 bits: no byte.
    if (end % 4 == 1)
        return std::nullopt;
    // The outer remainder turns 4 into 0 for whole groups: 43 characters need 1 "=", 86 need 2, 44
    // need none.
    const qsizetype needed = (4 - end % 4) % 4;
    // Padding is complete or absent: "QQ" and "QQ==" pass, "QQ=" is refused.
    if (given != 0 && given != needed)
        return std::nullopt;
    // Lossless, since the loop above let only ASCII through.
    QByteArray text = value.left(end).toLatin1();
    text.append(needed, '=');
    auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    if (length && decoded.decoded.size() != *length)
        return std::nullopt;
    return decoded.decoded;
}

QString keyFingerprint(const QByteArray& bytes)
{
    // The cut to 16 happens on raw hash bytes, before the hex, which leaves 32 digits for the 8
    // groups below.
    const QByteArray hex = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).left(16).toHex().toUpper();
    QString out;
    for (int group = 0; group < 8; ++group) {
        if (group)
            out += QLatin1Char('-');
        out += QString::fromLatin1(hex.mid(group * 4, 4));
    }
    return out;
}

SecretBytes::SecretBytes(std::size_t size) : m_size(size)
{
    // sodium_malloc needs an initialised library, so the check sits here and also covers fromSeed,
    // which has none of its own.
    if (!sodiumReady())
        throw std::runtime_error("libsodium could not be initialised");
    m_data = static_cast<unsigned char*>(sodium_malloc(size));
    if (!m_data)
        throw std::bad_alloc();
}

SecretBytes::~SecretBytes()
{
    sodium_free(m_data);
}

DeviceIdentity::DeviceIdentity() : m_secretKey(crypto_sign_SECRETKEYBYTES) {}

std::shared_ptr<const DeviceIdentity> DeviceIdentity::fromSeed(const QByteArray& seed)
{
    // Must come before the derivation, which takes a bare pointer and reads 32 bytes whatever the
    // array holds.
    if (seed.size() != seedBytes)
        throw ArgumentError(QStringLiteral("Ed25519 seed must be 32 bytes"));
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<DeviceIdentity> identity(new DeviceIdentity());
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    if (crypto_sign_seed_keypair(publicKey, identity->m_secretKey.data(),
                                 reinterpret_cast<const unsigned char*>(seed.constData()))
        != 0)
        throw std::runtime_error("Ed25519 key derivation failed");
    identity->m_publicKey = QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey);
    return identity;
}

std::shared_ptr<const DeviceIdentity> DeviceIdentity::generate()
{
    if (!sodiumReady())
        throw std::runtime_error("libsodium could not be initialised");
    // Guarded memory here too, so the seed is wiped on leaving the function, also when the
    // derivation throws.
    SecretBytes seed(seedBytes);
    randombytes_buf(seed.data(), seed.size());
    std::shared_ptr<DeviceIdentity> identity(new DeviceIdentity());
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    if (crypto_sign_seed_keypair(publicKey, identity->m_secretKey.data(), seed.data()) != 0)
        throw std::runtime_error("Ed25519 key derivation failed");
    identity->m_publicKey = QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey);
    return identity;
}

QString DeviceIdentity::seedRecord() const
{
    // libsodium keeps the seed as the first half of the secret key.
    QByteArray seed(reinterpret_cast<const char*>(m_secretKey.data()), seedBytes);
    QString text = encodeBase64Url(seed);
    sodium_memzero(seed.data(), size_t(seed.size()));
    return text;
}

// The store is held by reference across both awaits and must outlive the task. An empty `through`
// is replaced by a direct call.
QCoro::Task<std::shared_ptr<const DeviceIdentity>> DeviceIdentity::loadOrCreate(SecureStore& store, StoreCall through)
{
    if (!through)
        through = [](std::function<QCoro::Task<SecureResult>()> call) { return call(); };
    auto reading = through([&store] { return store.read(deviceIdentityRecord); });
    SecureResult read = co_await std::move(reading);
    // Tested first, so that only an answer that is not a failure can reach the key generation
    // below.
    if (read.failed())
        throw KeyringUnavailable();
    if (read.ok()) {
        std::optional<QByteArray> seed = decodeBase64Url(read.value, seedBytes);
        sodium_memzero(read.value.data(), size_t(read.value.size()) * sizeof(QChar));
        // A record that does not decode to exactly 32 bytes falls through, and the new key's
        // record is written under the same name.
        if (seed) {
            auto identity = fromSeed(*seed);
            sodium_memzero(seed->data(), size_t(seed->size()));
            co_return identity;
        }
    }
    // Absent or damaged: a new key, stored before it is used.
    std::shared_ptr<const DeviceIdentity> identity = generate();
    QString record = identity->seedRecord();
    auto writing = through([&store, record] { return store.write(deviceIdentityRecord, record); });
    SecureResult written = co_await std::move(writing);
    sodium_memzero(record.data(), size_t(record.size()) * sizeof(QChar));
    // Stricter than the read: any answer but ok throws, and the unsaved key is dropped with its
    // pointer.
    if (!written.ok())
        throw KeyringUnavailable();
    co_return identity;
}

QByteArray DeviceIdentity::signBytes(const QByteArray& message) const
{
    // Left uninitialised because the call fills all 64 bytes; the length pointer is null since
    // that size is fixed.
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()), quint64(message.size()),
                         m_secretKey.data());
    return signature;
}

QString DeviceIdentity::sign(const QString& text) const
{
    return encodeBase64Url(signBytes(text.toUtf8()));
}

} // namespace fv
