/*
 * Turns the grace period the service sends, an untyped JSON value, into checked seconds and
 * derives the link's watchdog and heartbeat from it. wholeNumber feeds validGrace, which feeds the
 * watchdog, and the heartbeat is a third of that, so a bad value falls back once at the start of
 * the chain. The reconnect delays are separate tables indexed by the attempt number.
 */
#include "service/link_timing.h"

#include <nlohmann/json.hpp>

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>

namespace fv {

namespace {
constexpr double kMaxSafeInteger = 9007199254740991.0;
}

std::optional<std::int64_t> wholeNumber(const nlohmann::ordered_json& value)
{
    // is_number_integer() is also true for unsigned values, so these are kept out here and get
    // their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Above 2^53-1 neighbouring integers share one double, so the number may no longer be the
        // one that was sent.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > kMaxSafeInteger)
            return std::nullopt;
        return std::int64_t(d);
    }
    return std::nullopt;
}

int validGrace(const nlohmann::ordered_json& value)
{
    const auto whole = wholeNumber(value);
    if (!whole || *whole < 10 || *whole > 30)
        return 0;
    return int(*whole);
}

Micros liveWatchdogFor(const nlohmann::ordered_json& graceSeconds)
{
    using namespace std::chrono;
    const int g = validGrace(graceSeconds);
    if (g == 0)
        return seconds(15);
    // Grace 12 gives 12000 - 5000 = 7000 ms; grace 30 would give 25000 and is held at 15000.
    return std::min<Micros>(milliseconds(g * 1000 - 5000), milliseconds(15000));
}

Micros liveHeartbeatFor(const nlohmann::ordered_json& graceSeconds)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(liveWatchdogFor(graceSeconds)).count();
    // Integer division drops the rest: a watchdog of 7000 ms gives 2333 ms.
    return milliseconds(ms / 3);
}

Micros forGrace(Micros configured, Micros derived, Micros standard)
{
    if (configured == standard)
        return derived;
    if (derived == standard)
        return configured;
    if (standard.count() == 0)
        return configured;
    // The product of two microsecond counts can exceed 64 bits, hence the floating-point step.
    // Configured 10 s, derived 7 s and standard 15 s give 4666667 µs.
    const long double scaled = static_cast<long double>(configured.count()) * static_cast<long double>(derived.count())
        / standard.count();
    return Micros(std::llround(scaled));
}

Micros reconnectDelay(int attempt)
{
    static constexpr int kSeconds[] = {1, 2, 5, 10, 30};
    const int index = std::clamp(attempt, 0, 4);
    return std::chrono::seconds(kSeconds[index]);
}

Micros holdReconnectDelay(int attempt, const std::function<double()>& random)
{
    static constexpr double kBaseMs[] = {500, 1000, 1000, 2000};
    // Attempts 0 and 1 use entry 0, attempt 2 entry 1, attempt 3 entry 2, and later ones entry 3.
    const int index = std::clamp(attempt >= 2 ? attempt - 1 : 0, 0, 3);
    double r = random ? random() : jitter();
    // NaN would pass through clamp unchanged; 0.5 makes the factor exactly 1, so the delay stays
    // at its base.
    if (!std::isfinite(r))
        r = 0.5;
    r = std::clamp(r, 0.0, 1.0);
    // The factor runs from 0.75 to 1.25, so the 500 ms entry lands between 375 and 625 ms.
    const double ms = std::round(kBaseMs[index] * (0.75 + 0.5 * r));
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

double jitter()
{
    return QRandomGenerator::global()->generateDouble();
}

} // namespace fv
