/*
 * Builds reply objects and writes them as compact JSON text. errorReply and successReply give the
 * two shapes, told apart by "ok", while gateError and gateCommandError turn a gate refusal into a
 * code and a message. encodeReply starts the string that appendEncoded fills by recursion, with
 * appendString quoting names and text. Object members come out sorted by name at every depth, so
 * the order in which a reply was put together does not show.
 */
#include "helper/reply.h"

#include <algorithm>
#include <array>
#include <vector>

namespace fv::input {

Json errorReply(const Json& requestId, std::string_view code, std::string_view message)
{
    Json reply = Json::object();
    // nlohmann reads a list of pairs that each start with a string as an object, not as an array.
    reply["error"] = Json{{"code", code}, {"message", message}};
    reply["ok"] = false;
    reply["requestId"] = requestId;
    return reply;
}

Json successReply(const std::string& requestId, Json result)
{
    Json reply = Json::object();
    reply["ok"] = true;
    reply["requestId"] = requestId;
    reply["result"] = std::move(result);
    return reply;
}

// The enum value indexes both tables, so their order must follow GateError: value 2 gives
// "STALE_EPOCH" and its message. A value past the tables makes at() throw. The views point to
// string literals and stay valid after the return.
std::pair<std::string_view, std::string_view> gateError(GateError error)
{
    static constexpr std::array<std::string_view, 6> codes = {
        "PERMISSION_DENIED", "WRONG_SESSION", "STALE_EPOCH", "STALE_SEQUENCE", "INVALID_EVENT", "HEARTBEAT_EXPIRED",
    };
    static constexpr std::array<std::string_view, 6> messages = {
        "Local input permission has not been granted",
        "The session does not match the local grant",
        "The permission epoch is no longer current",
        "An input sequence was repeated or arrived out of order",
        "The input event is invalid",
        "The remote control heartbeat expired",
    };
    const auto index = static_cast<std::size_t>(error);
    return {codes.at(index), messages.at(index)};
}

CommandError gateCommandError(GateError error)
{
    auto [code, message] = gateError(error);
    return {std::string(code), std::string(message)};
}

namespace {

void appendString(std::string& out, const std::string& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        // Plain char may be signed; without this, bytes from 0x80 up would compare below 0x20 and
        // be escaped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out.push_back(hex[byte >> 4]);
                out.push_back(hex[byte & 0x0f]);
            } else {
                // Bytes of multi-byte characters are copied unchanged, with no check that they
                // form valid UTF-8.
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

} // namespace

void appendEncoded(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        // Json keeps members in insertion order, so pointers to them are sorted instead; the value
        // stays untouched and nothing is copied.
        std::vector<const Json::object_t::value_type*> members;
        members.reserve(value.size());
        for (const auto& member : *value.get_ptr<const Json::object_t*>())
            members.push_back(&member);
        // Names compare byte by byte, so "Z" sorts before "a".
        std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        out.push_back('{');
        bool first = true;
        for (const auto* member : members) {
            if (!first)
                out.push_back(',');
            first = false;
            appendString(out, member->first);
            out.push_back(':');
            appendEncoded(out, member->second);
        }
        out.push_back('}');
        return;
    }
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            appendEncoded(out, element);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    // Kept apart from the signed case so that values above the signed 64-bit maximum do not turn
    // negative.
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        // Not-a-number and infinities have no JSON form; nlohmann writes null.
        out += value.dump();
        return;
    // Covers null itself and the kinds without a JSON text form, such as binary.
    default:
        out += "null";
        return;
    }
}

std::string encodeReply(const Json& reply)
{
    std::string out;
    out.reserve(128);
    appendEncoded(out, reply);
    return out;
}

} // namespace fv::input
