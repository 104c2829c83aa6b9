#pragma once

#include "gate/input_event.h"

#include <cstdint>
#include <optional>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace fv::input {

// Why the gate refused a request. The order is the wire order of the error
// table (see gateError in the protocol code).
enum class GateError {
    PermissionDenied = 0,
    WrongSession = 1,
    StaleEpoch = 2,
    StaleSequence = 3,
    InvalidEvent = 4,
    HeartbeatExpired = 5,
};

// The helper's single local grant: which remote session may send input, under
// which permission epoch, the last accepted sequence number and the clock of
// the controller's heartbeat. Pure logic: the caller passes the time in.
class InputGate {
public:
    static constexpr std::size_t kMaxSessionIdBytes = 128;
    static constexpr std::uint64_t kHeartbeatWindowMs = 3000;
    static constexpr std::size_t kMaxRetired = 127;
    static constexpr double kMaxWheelDelta = 10000;
    static constexpr std::size_t kMaxKeyTextBytes = 64;

    using Result = std::optional<GateError>; // empty: allowed

    Result canGrant(std::string_view sessionId, std::uint64_t epoch) const;
    Result grant(std::string_view sessionId, std::uint64_t epoch, bool allow, std::uint64_t now);
    Result authorize(std::string_view sessionId, std::uint64_t epoch, std::uint64_t seq, const InputEvent& event,
                     std::uint64_t now);
    Result heartbeat(std::string_view sessionId, std::uint64_t epoch, std::uint64_t now);

    // Whether the heartbeat window has run out at now (a clock that went back
    // counts as no time elapsed).
    bool heartbeatExpired(std::uint64_t now) const;

    static bool eventInBounds(const InputEvent& event);

    // The request service reads and writes these directly (revoke, stop,
    // failed display selection or injection, heartbeat lapse).
    std::optional<std::string> session;
    std::set<std::string, std::less<>> retired;
    std::uint64_t epoch = 0;
    std::uint64_t lastSeq = 0;
    std::uint64_t heartbeatAt = 0;
    bool allowControl = false;
    bool lapsed = false;

private:
    bool isCurrent(std::string_view sessionId) const { return session && *session == sessionId; }
};

} // namespace fv::input
