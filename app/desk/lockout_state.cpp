/*
 * Counts failed sign-ins per device and over all devices, and turns too many of them into timed
 * locks. Changes and `remaining` first prune what has run out by the caller's clock, while `check`
 * is const and compares the times itself. `m_failures` and `m_order` hold the same devices and
 * must change together, since eviction and the stored record rely on both. Locks live apart from
 * the counts, so a count can start over while its lock still runs.
 */
#include "desk/lockout_state.h"

#include "desk/unattended_policy.h"

#include <QDateTime>
#include <algorithm>

namespace fv {

namespace {

qint64 secondsUntil(qint64 untilMs, qint64 nowMs)
{
    // Rounds up, so a running lock never shows 0 seconds: 1 ms left gives 1, 1000 ms gives 1 and
    // 1001 ms gives 2. Callers make sure that `untilMs` lies ahead.
    return (untilMs - nowMs + 999) / 1000;
}

std::string isoMs(qint64 ms)
{
    return isoUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)).toStdString();
}

std::optional<qint64> msOf(const nlohmann::ordered_json& value)
{
    const auto time = parseIsoUtc(value);
    return time ? std::optional<qint64>(time->toMSecsSinceEpoch()) : std::nullopt;
}

} // namespace

LockStatus LockoutState::check(const QString& deviceId, qint64 nowMs, bool password) const
{
    // A lock is over at its very end time, just as in `prune`. An entry that has run out but was
    // not pruned yet therefore does no harm.
    if (const auto it = m_lockedUntil.find(deviceId); it != m_lockedUntil.end() && nowMs < it->second)
        return {true, secondsUntil(it->second, nowMs)};
    if (!password)
        return {};
    if (m_globalLockedUntil && nowMs < *m_globalLockedUntil)
        return {true, secondsUntil(*m_globalLockedUntil, nowMs)};
    return {};
}

void LockoutState::prune(qint64 nowMs)
{
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        auto& times = it->second;
        // A failure counts for less than the full window: one at 0 ms still counts at 299,999 ms
        // and is gone at 300,000 ms.
        times.erase(std::remove_if(times.begin(), times.end(), [&](qint64 t) { return nowMs >= t + deviceWindowMs; }),
                    times.end());
        if (times.empty()) {
            // The order entry goes first, because its key is read through the iterator that the
            // next line ends. Left behind, it would make `toJson` look up a list that does not
            // exist.
            m_order.erase(std::remove(m_order.begin(), m_order.end(), it->first), m_order.end());
            it = m_failures.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(m_lockedUntil, [&](const auto& entry) { return entry.second <= nowMs; });
    std::erase_if(m_global, [&](qint64 t) { return nowMs >= t + globalWindowMs; });
    if (m_globalLockedUntil && nowMs >= *m_globalLockedUntil)
        m_globalLockedUntil.reset();
    // The front of `m_order` is the device whose list was begun first, even if it has failed again
    // since.
    while (int(m_failures.size()) > maxDevices) {
        m_failures.erase(m_order.front());
        m_order.erase(m_order.begin());
    }
    // Must come last: a name is kept only while its device still has a failure list or a lock, and
    // the steps above decide that.
    std::erase_if(m_names, [&](const auto& entry) {
        return !m_failures.count(entry.first) && !m_lockedUntil.count(entry.first);
    });
}

void LockoutState::recordFailure(const QString& deviceId, qint64 nowMs, const QString& name)
{
    // Failures outside their window must be gone before the new one is counted, or old ones would
    // help to reach a threshold.
    prune(nowMs);
    // Stored after the prune, which would drop the name of a device without a list or lock. An
    // empty name leaves an earlier one in place.
    if (!name.isEmpty())
        m_names[deviceId] = name.left(maxNameChars);
    // Only a new list gets an order entry, so further failures do not move the device back in the
    // order.
    auto [it, inserted] = m_failures.try_emplace(deviceId);
    if (inserted)
        m_order.push_back(deviceId);
    it->second.push_back(nowMs);
    // Failures at 0, 10, 20, 30 and 40 s make five, so the device is locked until 940 s. Its list
    // is then dropped, and the next lock takes five new failures.
    if (int(it->second.size()) >= deviceThreshold) {
        m_lockedUntil[deviceId] = nowMs + deviceLockMs;
        m_failures.erase(it);
        m_order.erase(std::remove(m_order.begin(), m_order.end(), deviceId), m_order.end());
    }
    // The failure that locked a device counts here too. The twentieth within the window locks all
    // password attempts and starts this count over.
    m_global.push_back(nowMs);
    if (int(m_global.size()) >= globalThreshold) {
        m_globalLockedUntil = nowMs + globalLockMs;
        m_global.clear();
    }
}

void LockoutState::recordSuccess(const QString& deviceId, qint64 nowMs)
{
    prune(nowMs);
    // `m_global` stays as it is, so a success on one device does not give the others more
    // attempts.
    if (m_failures.erase(deviceId))
        m_order.erase(std::remove(m_order.begin(), m_order.end(), deviceId), m_order.end());
}

int LockoutState::remaining(const QString& deviceId, qint64 nowMs)
{
    prune(nowMs);
    const auto it = m_failures.find(deviceId);
    const int device = it == m_failures.end() ? 0 : int(it->second.size());
    // The nearer threshold decides: 2 failures of the device and 18 in all leave min(3, 2) = 2.
    // The floor of 0 matters after `fromJson`, which does not limit how many times a list holds.
    // Running locks are not looked at here; `check` reports those.
    return std::max(0, std::min(deviceThreshold - device, globalThreshold - int(m_global.size())));
}

std::vector<QString> LockoutState::devicesWithFailures() const
{
    return m_order;
}

std::optional<QString> LockoutState::nameOf(const QString& deviceId) const
{
    const auto it = m_names.find(deviceId);
    return it == m_names.end() ? std::nullopt : std::optional<QString>(it->second);
}

nlohmann::ordered_json LockoutState::toJson() const
{
    nlohmann::ordered_json out;
    out["v"] = 1;
    auto failures = nlohmann::ordered_json::object();
    // Walking `m_order` instead of the map writes the lists oldest first, and the ordered JSON
    // object keeps that order for `fromJson` to rebuild.
    for (const auto& device : m_order) {
        auto times = nlohmann::ordered_json::array();
        for (const qint64 t : m_failures.at(device))
            times.push_back(isoMs(t));
        failures[device.toStdString()] = times;
    }
    out["failures"] = failures;
    auto locked = nlohmann::ordered_json::object();
    for (const auto& [device, until] : m_lockedUntil)
        locked[device.toStdString()] = isoMs(until);
    out["lockedUntil"] = locked;
    auto global = nlohmann::ordered_json::array();
    for (const qint64 t : m_global)
        global.push_back(isoMs(t));
    out["global"] = global;
    out["globalLockedUntil"] = m_globalLockedUntil ? nlohmann::ordered_json(isoMs(*m_globalLockedUntil))
                                                   : nlohmann::ordered_json();
    auto names = nlohmann::ordered_json::object();
    for (const auto& [device, name] : m_names)
        names[device.toStdString()] = name.toStdString();
    out["names"] = names;
    return out;
}

std::optional<LockoutState> LockoutState::fromJson(const nlohmann::ordered_json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto version = value.find("v");
    // The type is tested before the value is read, because `get` would throw on a version that is,
    // say, a string.
    if (version == value.end() || !version->is_number_integer() || version->get<int>() != 1)
        return std::nullopt;
    LockoutState out;
    if (const auto failures = value.find("failures"); failures != value.end() && failures->is_object())
        for (const auto& [device, times] : failures->items()) {
            // Once 512 lists are taken, the remaining devices of the record are skipped.
            if (!times.is_array() || int(out.m_failures.size()) >= maxDevices)
                continue;
            std::vector<qint64> list;
            for (const auto& t : times)
                if (const auto ms = msOf(t))
                    list.push_back(*ms);
            // A device without a single readable time gets neither a list nor an order entry,
            // which keeps the two in step.
            if (list.empty())
                continue;
            const QString id = QString::fromStdString(device);
            out.m_failures[id] = std::move(list);
            out.m_order.push_back(id);
        }
    // There is no clock here, so locks that have already ended are loaded as well. `check` ignores
    // them and the next prune removes them.
    if (const auto locked = value.find("lockedUntil"); locked != value.end() && locked->is_object())
        for (const auto& [device, until] : locked->items())
            if (const auto ms = msOf(until))
                out.m_lockedUntil[QString::fromStdString(device)] = *ms;
    if (const auto global = value.find("global"); global != value.end() && global->is_array())
        for (const auto& t : *global)
            if (const auto ms = msOf(t))
                out.m_global.push_back(*ms);
    if (const auto until = value.find("globalLockedUntil"); until != value.end())
        out.m_globalLockedUntil = msOf(*until);
    if (const auto names = value.find("names"); names != value.end() && names->is_object())
        for (const auto& [device, name] : names->items())
            if (name.is_string())
                out.m_names[QString::fromStdString(device)] =
                    QString::fromStdString(name.get<std::string>()).left(maxNameChars);
    return out;
}

} // namespace fv
