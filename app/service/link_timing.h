#pragma once
// The pace of the signaling link: the service's grace period for held sessions, the live
// heartbeat and watchdog derived from it, and the delays between reconnect attempts.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace fv {

using Micros = std::chrono::microseconds;

// An integer as it is; a finite float without a fraction and of magnitude at most 2^53-1 as
// that integer; anything else (text, fraction, infinity, NaN, null) is none.
std::optional<std::int64_t> wholeNumber(const nlohmann::ordered_json& value);

// The grace period in seconds: a whole number from 10 to 30, else 0 (no grace).
int validGrace(const nlohmann::ordered_json& value);

// How long a link with live sessions may stay silent: 15 s without grace, else the grace
// less 5 s, at most 15 s.
Micros liveWatchdogFor(const nlohmann::ordered_json& graceSeconds);
// A third of the live watchdog, in whole milliseconds.
Micros liveHeartbeatFor(const nlohmann::ordered_json& graceSeconds);

// Applies a changed timing setting to a grace-derived value: `derived` while the setting is at
// its standard value, the setting itself when the derived value is standard, otherwise the
// setting scaled by derived/standard (to whole microseconds).
Micros forGrace(Micros configured, Micros derived, Micros standard);

// 1, 2, 5, 10, then 30 s for attempt 0, 1, 2, 3 and later.
Micros reconnectDelay(int attempt);
// 500, 1000, 1000, 2000 ms (attempts 1, 2, 3, 4 and later), each spread by ±25 % with
// `random` (a number in [0, 1]; the shared jitter source when not given).
Micros holdReconnectDelay(int attempt, const std::function<double()>& random = {});

// The application's shared, non-cryptographic source of jitter: uniform in [0, 1).
double jitter();

} // namespace fv
