#pragma once

#include "gate/input_event.h"
#include "helper/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace fv::input {

struct CapabilitiesRequest {};

struct GrantRequest {
    std::string sessionId;
    std::uint64_t permissionEpoch = 0;
    bool allowControl = false;
    std::optional<std::string> displayId;
};

struct InputRequest {
    std::string sessionId;
    std::uint64_t permissionEpoch = 0;
    std::uint64_t seq = 0;
    InputEvent event;
};

struct HeartbeatRequest {
    std::string sessionId;
    std::uint64_t permissionEpoch = 0;
};

struct RevokeRequest {
    std::string sessionId;
    std::uint64_t permissionEpoch = 0;
};

struct ConsentRequest {
    std::optional<std::string> restoreToken;
    std::optional<std::uint64_t> timeoutMs;
};

struct HostWindowRequest {
    bool pointerInside = false;
    bool focused = false;
};

struct StopRequest {};

using Request = std::variant<CapabilitiesRequest, GrantRequest, InputRequest, HeartbeatRequest, RevokeRequest,
                             ConsentRequest, HostWindowRequest, StopRequest>;

// Decodes a request object by its "type"; empty when it is malformed. Members
// the request does not have are skipped, "requestId" included.
std::optional<Request> decodeRequest(const Json& object);

// Decodes the "event" member of an input request; empty when malformed.
std::optional<InputEvent> decodeInputEvent(const Json& value);

} // namespace fv::input
