/*
 * Turns parsed JSON into typed requests and input events, or into nothing when a value breaks a
 * rule. The "type" or "kind" tag picks a branch, which fills a plain struct through a
 * MemberReader. The reader never stops at a bad member: it records the failure and returns a
 * filler value, so a branch must ask ok() before it hands the struct out. An input request decodes
 * its nested "event" with a second reader of its own.
 */
#include "helper/request.h"

#include <limits>
#include <string_view>

namespace fv::input {

namespace {

// Reads the members of one request or event object by the value rules of the
// protocol. Any broken rule marks the whole object malformed.
class MemberReader {
public:
    // Keeps only a reference, so the object must outlive the reader and the pointers it hands out.
    explicit MemberReader(const Json& object) : m_object(object) {}

    // Once false it stays false, so one check after the last read covers all reads before it.
    bool ok() const { return m_ok; }

    // After an earlier failure this returns an empty string even for a good member; the object is
    // rejected anyway.
    std::string requiredString(std::string_view name)
    {
        const Json* v = required(name);
        if (v && !v->is_string())
            m_ok = false;
        return m_ok && v ? v->get<std::string>() : std::string();
    }

    // A missing member and an explicit null both give nullopt without harm; a value of another
    // type, such as 5, marks the object malformed.
    std::optional<std::string> optionalString(std::string_view name)
    {
        const Json* v = optional(name);
        if (!v)
            return std::nullopt;
        if (!v->is_string()) {
            m_ok = false;
            return std::nullopt;
        }
        return v->get<std::string>();
    }

    // Differs from optionalString in two ways: absence gives an empty string, and an explicit null
    // is malformed because find() does not filter nulls out.
    std::string defaultedString(std::string_view name)
    {
        const Json* v = find(name);
        if (!v)
            return {};
        if (!v->is_string()) {
            m_ok = false;
            return {};
        }
        return v->get<std::string>();
    }

    // A value above max is malformed, not clamped; the 0 returned then is only a filler.
    std::uint64_t requiredUnsigned(std::string_view name, std::uint64_t max = std::numeric_limits<std::uint64_t>::max())
    {
        const Json* v = required(name);
        return v ? unsignedValue(*v, max) : 0;
    }

    std::optional<std::uint64_t> optionalUnsigned(std::string_view name)
    {
        const Json* v = optional(name);
        if (!v)
            return std::nullopt;
        return unsignedValue(*v, std::numeric_limits<std::uint64_t>::max());
    }

    double requiredNumber(std::string_view name)
    {
        const Json* v = required(name);
        return v ? numberValue(*v) : 0.0;
    }

    std::optional<double> optionalNumber(std::string_view name)
    {
        const Json* v = optional(name);
        if (!v)
            return std::nullopt;
        return numberValue(*v);
    }

    bool requiredBool(std::string_view name)
    {
        const Json* v = required(name);
        if (!v)
            return false;
        if (!v->is_boolean()) {
            m_ok = false;
            return false;
        }
        return v->get<bool>();
    }

    // Treats null like a missing member. Public because decodeRequest needs the raw "event" value,
    // which is an object and has no typed getter here.
    const Json* required(std::string_view name)
    {
        const Json* v = find(name);
        if (!v || v->is_null()) {
            m_ok = false;
            return nullptr;
        }
        return v;
    }

private:
    // Returns a pointer into the object, null when the name is absent. A JSON null is returned as
    // a value, which lets callers tell the two apart.
    const Json* find(std::string_view name) const
    {
        const auto it = m_object.find(name);
        return it == m_object.end() ? nullptr : &*it;
    }

    const Json* optional(std::string_view name) const
    {
        const Json* v = find(name);
        return v && !v->is_null() ? v : nullptr;
    }

    // Only plain integers count: the parser keeps a value written without sign,
    // fraction or exponent as an unsigned number.
    std::uint64_t unsignedValue(const Json& v, std::uint64_t max)
    {
        // The type test must come first, since get() would convert a negative or fractional
        // number. With max 255, 255 passes while 256, -1 and 5.0 are malformed.
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) {
            m_ok = false;
            return 0;
        }
        return v.get<std::uint64_t>();
    }

    // Integers are accepted too, so 3 reads as 3.0. Ranges are not checked here.
    double numberValue(const Json& v)
    {
        if (!v.is_number()) {
            m_ok = false;
            return 0.0;
        }
        return v.get<double>();
    }

    const Json& m_object;
    bool m_ok = true;
};

// Reads the member that selects the branch, before a reader exists. The pointer refers to the
// string inside the object, so nothing is copied.
const std::string* tag(const Json& object, std::string_view name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<const std::string*>();
}

// Shared by pointer_down and pointer_up, which carry the same members.
template <typename Press> std::optional<InputEvent> decodePress(MemberReader& m)
{
    Press p;
    // The limit of 255 makes the narrowing cast lossless; without it 256 would become button 0.
    p.button = static_cast<std::uint8_t>(m.requiredUnsigned("button", 255));
    // A press may come without a position: x and y are read independently, and each stays empty
    // when absent or null.
    p.x = m.optionalNumber("x");
    p.y = m.optionalNumber("y");
    if (!m.ok())
        return std::nullopt;
    return p;
}

template <typename Key> std::optional<InputEvent> decodeKey(MemberReader& m)
{
    Key k;
    k.code = m.requiredString("code");
    // "code" must be present, while a missing "key" leaves the text empty.
    k.key = m.defaultedString("key");
    if (!m.ok())
        return std::nullopt;
    return k;
}

} // namespace

// Checks that the value is an object first, because the caller passes on whatever stood under
// "event". An unknown kind is rejected like a malformed one.
std::optional<InputEvent> decodeInputEvent(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const std::string* kind = tag(value, "kind");
    if (!kind)
        return std::nullopt;
    MemberReader m(value);
    if (*kind == "pointer_move") {
        PointerMove e;
        e.x = m.requiredNumber("x");
        e.y = m.requiredNumber("y");
        if (!m.ok())
            return std::nullopt;
        return e;
    }
    if (*kind == "pointer_down")
        return decodePress<PointerDown>(m);
    if (*kind == "pointer_up")
        return decodePress<PointerUp>(m);
    if (*kind == "wheel") {
        Wheel e;
        e.deltaX = m.requiredNumber("deltaX");
        e.deltaY = m.requiredNumber("deltaY");
        if (!m.ok())
            return std::nullopt;
        return e;
    }
    if (*kind == "key_down")
        return decodeKey<KeyDown>(m);
    if (*kind == "key_up")
        return decodeKey<KeyUp>(m);
    // Has no members to read, so the reader is not consulted.
    if (*kind == "release_all")
        return ReleaseAll{};
    return std::nullopt;
}

std::optional<Request> decodeRequest(const Json& object)
{
    if (!object.is_object())
        return std::nullopt;
    const std::string* type = tag(object, "type");
    if (!type)
        return std::nullopt;
    MemberReader m(object);
    // Last step of the branches that read members: drops the filled struct if any read failed,
    // otherwise wraps it in the variant.
    const auto done = [&m](auto request) -> std::optional<Request> {
        if (!m.ok())
            return std::nullopt;
        return Request(std::move(request));
    };
    if (*type == "capabilities")
        return CapabilitiesRequest{};
    if (*type == "stop")
        return StopRequest{};
    if (*type == "grant") {
        GrantRequest r;
        r.sessionId = m.requiredString("sessionId");
        r.permissionEpoch = m.requiredUnsigned("permissionEpoch");
        r.allowControl = m.requiredBool("allowControl");
        r.displayId = m.optionalString("displayId");
        return done(std::move(r));
    }
    if (*type == "input") {
        InputRequest r;
        r.sessionId = m.requiredString("sessionId");
        r.permissionEpoch = m.requiredUnsigned("permissionEpoch");
        r.seq = m.requiredUnsigned("seq");
        const Json* event = m.required("event");
        // Stops before the event is decoded when an outer member is bad, and keeps a null pointer
        // from being dereferenced.
        if (!m.ok() || !event)
            return std::nullopt;
        auto decoded = decodeInputEvent(*event);
        if (!decoded)
            return std::nullopt;
        r.event = std::move(*decoded);
        return done(std::move(r));
    }
    // Both carry the same two members, so they are read once and the tag is compared again only to
    // choose the result type.
    if (*type == "heartbeat" || *type == "revoke") {
        std::string sessionId = m.requiredString("sessionId");
        const std::uint64_t epoch = m.requiredUnsigned("permissionEpoch");
        if (*type == "heartbeat")
            return done(HeartbeatRequest{std::move(sessionId), epoch});
        return done(RevokeRequest{std::move(sessionId), epoch});
    }
    if (*type == "consent") {
        ConsentRequest r;
        // Both members are optional, so a request with nothing but its type is valid and leaves
        // the defaults to whoever handles it.
        r.restoreToken = m.optionalString("restoreToken");
        r.timeoutMs = m.optionalUnsigned("timeoutMs");
        return done(std::move(r));
    }
    if (*type == "host_window") {
        HostWindowRequest r;
        r.pointerInside = m.requiredBool("pointerInside");
        r.focused = m.requiredBool("focused");
        return done(std::move(r));
    }
    return std::nullopt;
}

} // namespace fv::input
