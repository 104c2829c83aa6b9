#pragma once

#include "gate/input_gate.h"
#include "helper/json.h"

#include <string>
#include <string_view>
#include <utility>

namespace fv::input {

inline constexpr std::string_view kInvalidRequest = "INVALID_REQUEST";
inline constexpr std::string_view kMessageTooLong = "Local input message exceeds 16 KiB";
inline constexpr std::string_view kInvalidJson = "Invalid JSON input";
inline constexpr std::string_view kBoundedRequestId = "A bounded requestId is required";
inline constexpr std::string_view kMalformedRequest = "Malformed local input request";

// A failed command: an upper-case code and a finished sentence.
struct CommandError {
    std::string code;
    std::string message;
};

// {"error":{"code","message"},"ok":false,"requestId":id}; id is null or a string.
Json errorReply(const Json& requestId, std::string_view code, std::string_view message);
// {"ok":true,"requestId":id,"result":result}
Json successReply(const std::string& requestId, Json result);

// Wire code and message of a gate refusal.
std::pair<std::string_view, std::string_view> gateError(GateError error);
CommandError gateCommandError(GateError error);

// One reply line without its line feed: compact, members of every object in
// ascending byte order of their names, only '"', '\\' and control characters
// escaped, everything else written as UTF-8.
std::string encodeReply(const Json& reply);
void appendEncoded(std::string& out, const Json& value);

} // namespace fv::input
