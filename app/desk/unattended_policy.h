#pragma once
// What this desk allows when nobody is there to approve a request: the unattended policy with
// its trusted devices, the password verifier and the authenticator, and the JSON records they
// are kept as in the secure store. The records are read back at start-up with the `...FromJson`
// readers, which take anything a record may hold (a damaged record gives none, never a crash).
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace fv {

using Json = nlohmann::ordered_json;

// The three secure-store records of unattended access.
inline const QString unattendedPolicyRecord = QStringLiteral("farolivent.unattended.policy.v1");
inline const QString unattendedLockoutRecord = QStringLiteral("farolivent.unattended.lockout.v1");
inline const QString unattendedCodesRecord = QStringLiteral("farolivent.unattended.codes.v1");

// ISO 8601 text of the UTC time, with milliseconds ("2026-01-01T12:00:00.000Z").
QString isoUtc(const QDateTime& time);
// The time of such a text (any ISO 8601 offset); none when it does not parse.
std::optional<QDateTime> parseIsoUtc(const Json& value);

// One enrolled controller device.
struct TrustedDevice {
    QString deviceId;
    QString publicId;
    QString name;
    QString publicKey; // base64url without padding, 32 bytes
    QStringList capabilities;
    QDateTime createdAt;
    bool filesWithoutAsking = false;

    Json toJson() const;
    static std::optional<TrustedDevice> fromJson(const Json& value);
    bool operator==(const TrustedDevice&) const = default;
};

// An Argon2id password verifier (RFC 9106, version 0x13).
struct PasswordHash {
    static constexpr int hashBytes = 32;
    // The cost of new verifiers: 64 MiB, 3 passes, 4 lanes, 16 bytes of salt.
    static constexpr quint32 defaultMemoryKiB = 64 * 1024;
    static constexpr quint32 defaultIterations = 3;
    static constexpr quint32 defaultParallelism = 4;
    static constexpr int defaultSaltBytes = 16;
    // Read-back bounds: a record asking for more is refused as damaged.
    static constexpr quint32 maxMemoryKiB = 1024 * 1024; // 1 GiB
    static constexpr quint32 maxIterations = 64;
    static constexpr quint32 maxParallelism = 64;

    quint32 m = defaultMemoryKiB;
    quint32 t = defaultIterations;
    quint32 p = defaultParallelism;
    QByteArray salt;
    QByteArray hash;
    QString id;

    Json toJson() const;
    static std::optional<PasswordHash> fromJson(const Json& value);
    bool operator==(const PasswordHash&) const = default;
};

// The authenticator second factor (RFC 6238).
struct TotpConfig {
    QString secret; // RFC 4648 base32
    QDateTime createdAt;
    std::optional<qint64> lastStep; // the last 30 s step whose code was accepted

    Json toJson() const;
    static std::optional<TotpConfig> fromJson(const Json& value);
    // The decoded secret; none when it does not decode.
    std::optional<QByteArray> secretBytes() const;
};

struct UnattendedPolicy {
    bool enabled = false;
    bool startAtLogin = true;
    std::optional<QDateTime> consentAt;
    std::optional<Json> consentVersion;
    // Shared so that a check can tell whether the configuration it read was replaced while it
    // waited: a replacement is a new object.
    std::shared_ptr<TotpConfig> totp;
    bool passwordFilesWithoutAsking = false;
    bool paused = false;
    std::vector<TrustedDevice> grants;
    std::shared_ptr<const PasswordHash> password;
    QStringList passwordCapabilities{QStringLiteral("screen.view")};
    std::optional<QString> monitor;
    std::optional<QString> endpoint;

    // The first grant for `deviceId`, in list order.
    const TrustedDevice* grantFor(const QString& deviceId) const;
    // Whether whoever signed in as `principal` ("device:{id}" or "password:{verifier id}") has
    // its received files accepted without asking: the trusted device, or the password when it
    // is the stored one, has that choice on and may send files.
    bool takesFilesFrom(const QString& principal) const;
    Json toJson() const;
    // The policy of a stored record; none when it is not a policy object. Members of the wrong
    // type take their defaults; grants, a verifier or an authenticator that do not read are
    // dropped.
    static std::optional<UnattendedPolicy> fromJson(const Json& value);
};

} // namespace fv
