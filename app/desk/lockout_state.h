#pragma once
// Failed unattended sign-in attempts and the locks they lead to. One controller device is
// locked for 900 s after 5 failures within 300 s; every password attempt is locked for 900 s
// after 20 failures of any devices within 900 s. At most 512 devices keep failure lists (the
// oldest list goes first) and a controller name is kept with at most 80 characters.
// Times are milliseconds since the epoch.
#include <nlohmann/json.hpp>

#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace fv {

struct LockStatus {
    bool locked = false;
    qint64 seconds = 0; // until the lock ends, rounded up; 0 when not locked
    bool operator==(const LockStatus&) const = default;
};

class LockoutState {
public:
    static constexpr qint64 deviceWindowMs = 300'000;
    static constexpr int deviceThreshold = 5;
    static constexpr qint64 deviceLockMs = 900'000;
    static constexpr qint64 globalWindowMs = 900'000;
    static constexpr int globalThreshold = 20;
    static constexpr qint64 globalLockMs = 900'000;
    static constexpr int maxDevices = 512;
    static constexpr int maxNameChars = 80;

    // The device's own lock; with `password` also the lock of all password attempts.
    LockStatus check(const QString& deviceId, qint64 nowMs, bool password = true) const;
    void recordFailure(const QString& deviceId, qint64 nowMs, const QString& name);
    // Forgets the device's counted failures; a running lock stays.
    void recordSuccess(const QString& deviceId, qint64 nowMs);
    // Attempts left before a lock.
    int remaining(const QString& deviceId, qint64 nowMs);

    nlohmann::ordered_json toJson() const;
    // The state of a stored record; none when it is not a lockout record. Entries that do not
    // read are dropped.
    static std::optional<LockoutState> fromJson(const nlohmann::ordered_json& value);

    // For tests and the record: the devices holding failure lists, oldest first.
    std::vector<QString> devicesWithFailures() const;
    std::optional<QString> nameOf(const QString& deviceId) const;

private:
    void prune(qint64 nowMs);

    // Insertion order of the failure lists is kept by the order vector.
    std::map<QString, std::vector<qint64>> m_failures;
    std::vector<QString> m_order;
    std::map<QString, qint64> m_lockedUntil;
    std::vector<qint64> m_global;
    std::optional<qint64> m_globalLockedUntil;
    std::map<QString, QString> m_names;
};

} // namespace fv
