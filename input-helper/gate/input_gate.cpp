/*
 * Decides whether a remote input event may act, from the session, permission epoch, sequence
 * number and heartbeat time it keeps. A grant must come first: it sets the session and epoch that
 * later events and heartbeats are matched against, and restarts the sequence. Refusals return an
 * error and leave the state as it was; an empty result means success. Callers pass in the time, so
 * no clock is read here.
 */
#include "gate/input_gate.h"

#include <type_traits>

namespace fv::input {

namespace {

bool unitInterval(double v)
{
    // NaN fails both comparisons, so it is refused along with values outside 0..1.
    return v >= 0.0 && v <= 1.0;
}

template <typename Press> bool pressInBounds(const Press& p)
{
    // A press may omit its position, but half a position is refused.
    if (p.x.has_value() != p.y.has_value())
        return false;
    if (!p.x)
        return true;
    return unitInterval(*p.x) && unitInterval(*p.y);
}

bool wheelInBounds(double v)
{
    return v >= -InputGate::kMaxWheelDelta && v <= InputGate::kMaxWheelDelta;
}

} // namespace

bool InputGate::eventInBounds(const InputEvent& event)
{
    return std::visit(
        [](const auto& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, PointerMove>)
                return unitInterval(e.x) && unitInterval(e.y);
            else if constexpr (std::is_same_v<T, PointerDown> || std::is_same_v<T, PointerUp>)
                return pressInBounds(e);
            else if constexpr (std::is_same_v<T, Wheel>)
                return wheelInBounds(e.deltaX) && wheelInBounds(e.deltaY);
            else if constexpr (std::is_same_v<T, KeyDown> || std::is_same_v<T, KeyUp>)
                return e.code.size() <= kMaxKeyTextBytes && e.key.size() <= kMaxKeyTextBytes;
            else
                return true;
        },
        event);
}

bool InputGate::heartbeatExpired(std::uint64_t now) const
{
    // A time at or before the last heartbeat counts as zero elapsed; the unsigned subtraction
    // would otherwise wrap to a huge value and expire the window.
    const std::uint64_t elapsed = now > heartbeatAt ? now - heartbeatAt : 0;
    return elapsed >= kHeartbeatWindowMs;
}

InputGate::Result InputGate::canGrant(std::string_view sessionId, std::uint64_t newEpoch) const
{
    if (sessionId.empty() || sessionId.size() > kMaxSessionIdBytes || newEpoch == 0)
        return GateError::InvalidEvent;
    if (isCurrent(sessionId)) {
        // Renewing the current session needs a strictly higher epoch: at epoch 3, 3 is refused and
        // 4 passes.
        if (newEpoch <= epoch)
            return GateError::StaleEpoch;
        return std::nullopt;
    }
    if (retired.empty())
        return std::nullopt;
    if (retired.find(sessionId) != retired.end())
        return GateError::WrongSession;
    // Switching sessions retires the current one, so a full retired set blocks a new session,
    // though the current one can still be renewed.
    if (!session || retired.size() < kMaxRetired)
        return std::nullopt;
    return GateError::PermissionDenied;
}

InputGate::Result InputGate::grant(std::string_view sessionId, std::uint64_t newEpoch, bool allow, std::uint64_t now)
{
    if (auto refused = canGrant(sessionId, newEpoch))
        return refused;
    // Must run before `session` is overwritten, or the replaced session could be granted again.
    if (session && *session != sessionId)
        retired.insert(*session);
    session = std::string(sessionId);
    epoch = newEpoch;
    allowControl = allow;
    lastSeq = 0;
    heartbeatAt = now;
    lapsed = false;
    return std::nullopt;
}

InputGate::Result InputGate::authorize(std::string_view sessionId, std::uint64_t eventEpoch, std::uint64_t seq,
                                       const InputEvent& event, std::uint64_t now)
{
    if (!allowControl)
        return GateError::PermissionDenied;
    if (!isCurrent(sessionId))
        return GateError::WrongSession;
    if (eventEpoch != epoch)
        return GateError::StaleEpoch;
    if (!lapsed && heartbeatExpired(now))
        return GateError::HeartbeatExpired;
    if (seq == 0 || seq <= lastSeq)
        return GateError::StaleSequence;
    if (!eventInBounds(event))
        return GateError::InvalidEvent;
    // Reached only after every check, so a refused event does not use up its number. Gaps are
    // fine: after 5, 9 passes and then 7 is stale.
    lastSeq = seq;
    // Events restart the heartbeat window only when it had lapsed; otherwise heartbeats must keep
    // it open.
    if (lapsed) {
        lapsed = false;
        heartbeatAt = now;
    }
    return std::nullopt;
}

InputGate::Result InputGate::heartbeat(std::string_view sessionId, std::uint64_t beatEpoch, std::uint64_t now)
{
    if (!allowControl)
        return GateError::PermissionDenied;
    if (!isCurrent(sessionId))
        return GateError::WrongSession;
    if (beatEpoch != epoch)
        return GateError::StaleEpoch;
    if (!lapsed && heartbeatExpired(now))
        return GateError::HeartbeatExpired;
    heartbeatAt = now;
    lapsed = false;
    return std::nullopt;
}

} // namespace fv::input
