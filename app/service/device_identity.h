#pragma once
// This installation's Ed25519 key pair, its device identity. A controller signs the sign-in
// transcript with it and an unattended host that trusts the device checks the signature
// against the public key. The seed lives in guarded memory (sodium_malloc: no swap, freed with
// zeroes) and its only persistent form is one secure-store record, base64url without padding.
// The identity is independent of the desk registration and of any account; no code deletes
// the record.
//
// Also the two small helpers of the unattended code: `keyFingerprint` (bytes to the
// fingerprint people compare by eye) and the one strict `decodeBase64Url`.
#include "platform/secure_store.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace fv {

// The secure-store record that holds the seed.
inline const QString deviceIdentityRecord = QStringLiteral("farolivent.identity.ed25519.v1");

// Base64url (RFC 4648 section 5) without "=" padding: 32 bytes give 43 characters, 64 give 86.
QString encodeBase64Url(const QByteArray& bytes);

// The strict decoder: text of 1 to 4096 characters of the base64url alphabet with at most two
// trailing "="; missing padding is supplied. Anything else, text that does not decode, or
// (with `length`) a result of another size, gives none. Never throws.
std::optional<QByteArray> decodeBase64Url(const QString& value, std::optional<int> length = std::nullopt);

// The fingerprint of any byte string: the first 16 bytes of its SHA-256 in upper-case hex,
// in 8 groups of 4 joined by "-" (39 characters).
QString keyFingerprint(const QByteArray& bytes);

// Bytes in guarded memory: page-protected, never swapped, wiped when freed.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t size);
    ~SecretBytes();
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

class DeviceIdentity {
public:
    static constexpr int seedBytes = 32;
    static constexpr int publicKeyBytes = 32;
    static constexpr int signatureBytes = 64;

    // A secure-store call made through the caller's wrapper (which may count slow calls).
    using StoreCall = std::function<QCoro::Task<SecureResult>(std::function<QCoro::Task<SecureResult>()>)>;

    // The identity of `seed` (exactly 32 bytes, else ArgumentError "Ed25519 seed must be 32
    // bytes"). The caller's copy of the seed is its own to wipe.
    static std::shared_ptr<const DeviceIdentity> fromSeed(const QByteArray& seed);
    // A new identity from 32 bytes of the system's secure random source.
    static std::shared_ptr<const DeviceIdentity> generate();
    // The stored identity, or a new one written first when the record is absent or damaged.
    // A store that failed (locked, unreachable, refusing the write) throws KeyringUnavailable
    // and never leads to a new key: that would drop this device's trust on every host.
    static QCoro::Task<std::shared_ptr<const DeviceIdentity>> loadOrCreate(SecureStore& store, StoreCall through = {});

    ~DeviceIdentity() = default;
    DeviceIdentity(const DeviceIdentity&) = delete;
    DeviceIdentity& operator=(const DeviceIdentity&) = delete;

    // Plain Ed25519 (RFC 8032, no pre-hashing): the same input always gives the same signature.
    QByteArray signBytes(const QByteArray& message) const;
    // Base64url without padding of the signature of the UTF-8 bytes of `text` (86 characters).
    QString sign(const QString& text) const;
    const QByteArray& publicKey() const { return m_publicKey; }
    QString publicKeyBase64() const { return encodeBase64Url(m_publicKey); }
    QString fingerprint() const { return keyFingerprint(m_publicKey); }

private:
    DeviceIdentity();
    // The seed stays inside the secret key (its first half); both are guarded memory.
    SecretBytes m_secretKey;
    QByteArray m_publicKey;

    // The record's text: written once when a new key is stored.
    QString seedRecord() const;
};

} // namespace fv
