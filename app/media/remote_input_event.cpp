/*
 * Turns a controller's JSON value into a new event holding only checked fields, classifies events
 * by kind, and gates them by epoch and sequence number. Validation runs from the whole value
 * (object, size, encoding) to the kind and then to that kind's fields; the first failure rejects
 * the event. The copy helpers write into the output as they go, so a partly filled output is
 * discarded on failure. The gate is separate state and never looks at event contents.
 */
#include "media/remote_input_event.h"

#include <cmath>
#include <limits>

namespace fv {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t maxEventBytes = 4096;
constexpr std::size_t maxKeyCodePoints = 64;
constexpr double maxWheelDelta = 10000;

// The member `name`, none when absent or null.
const Json* field(const Json& object, const char* name)
{
    // Null is treated like an absent member, so {"x": null} counts as having no x.
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool finiteNumber(const Json& value)
{
    return value.is_number() && std::isfinite(value.get<double>());
}

bool unitNumber(const Json& value)
{
    if (!finiteNumber(value))
        return false;
    const double v = value.get<double>();
    return v >= 0 && v <= 1;
}

std::size_t codePoints(const std::string& utf8)
{
    std::size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character and are skipped: "é" is C3 A9 and counts as
    // 1. The count relies on valid UTF-8, which the dump in remoteInputEvent has already
    // established.
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Both coordinates, each a finite number in 0..1, copied into `out`.
bool copyPosition(const Json& in, Json& out)
{
    const Json* x = field(in, "x");
    const Json* y = field(in, "y");
    if (!x || !y || !unitNumber(*x) || !unitNumber(*y))
        return false;
    out["x"] = *x;
    out["y"] = *y;
    return true;
}

bool copyButton(const Json& in, Json& out)
{
    const Json* button = field(in, "button");
    if (!button)
        return false;
    // A button of 1.0 or true is refused here, because neither is a JSON integer.
    auto value = jsonInteger(*button);
    if (!value || *value < 0 || *value > 255)
        return false;
    out["button"] = *button;
    return true;
}

bool copyDelta(const Json& in, const char* name, Json& out)
{
    const Json* delta = field(in, name);
    if (!delta) {
        // A missing delta is written as 0, so readers of a validated wheel event find both axes; a
        // wheel event with neither delta is still valid.
        out[name] = 0;
        return true;
    }
    if (!finiteNumber(*delta) || std::fabs(delta->get<double>()) > maxWheelDelta)
        return false;
    out[name] = *delta;
    return true;
}

bool copyKeyText(const Json& in, const char* name, Json& out)
{
    const Json* text = field(in, name);
    if (!text) {
        // A missing text becomes an empty string, so key events carry both members.
        out[name] = "";
        return true;
    }
    if (!text->is_string() || codePoints(text->get_ref<const std::string&>()) > maxKeyCodePoints)
        return false;
    out[name] = *text;
    return true;
}

} // namespace

std::optional<qint64> jsonInteger(const Json& value)
{
    // Unsigned values must be tested first, since is_number_integer() is true for them too.
    // Without the range check, 9223372036854775808 would turn negative in a signed 64-bit value.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(v);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    return std::nullopt;
}

std::optional<InputEvent> remoteInputEvent(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    try {
        // Serialising does two jobs: it measures the compact JSON and, by throwing, exposes
        // invalid UTF-8 in any string, including members that are not copied later.
        if (value.dump().size() > maxEventBytes)
            return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // text that is not valid UTF-8
    }
    const Json* kindValue = field(value, "kind");
    if (!kindValue || !kindValue->is_string())
        return std::nullopt;
    const std::string& kind = kindValue->get_ref<const std::string&>();

    // Starting from an empty object drops unknown members instead of passing them on.
    Json out = Json::object();
    out["kind"] = kind;
    if (kind == "pointer_move") {
        if (!copyPosition(value, out))
            return std::nullopt;
    } else if (kind == "pointer_down" || kind == "pointer_up") {
        if (!copyButton(value, out))
            return std::nullopt;
        // A button event may omit its position, but half a position is refused: x without y makes
        // copyPosition fail.
        const bool hasX = field(value, "x") != nullptr;
        const bool hasY = field(value, "y") != nullptr;
        if ((hasX || hasY) && !copyPosition(value, out))
            return std::nullopt;
    } else if (kind == "wheel") {
        if (!copyDelta(value, "deltaX", out) || !copyDelta(value, "deltaY", out))
            return std::nullopt;
    } else if (kind == "key_down" || kind == "key_up") {
        if (!copyKeyText(value, "code", out) || !copyKeyText(value, "key", out))
            return std::nullopt;
    } else if (kind != "release_all") {
        return std::nullopt;
    }
    return out;
}

std::string inputKind(const InputEvent& event)
{
    if (!event.is_object())
        return {};
    auto it = event.find("kind");
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isPress(const InputEvent& event)
{
    const auto kind = inputKind(event);
    return kind == "pointer_down" || kind == "key_down";
}

bool isRelease(const InputEvent& event)
{
    const auto kind = inputKind(event);
    return kind == "pointer_up" || kind == "key_up";
}

bool isKeyEvent(const InputEvent& event)
{
    const auto kind = inputKind(event);
    return kind == "key_down" || kind == "key_up";
}

bool isReleaseAll(const InputEvent& event)
{
    return inputKind(event) == "release_all";
}

// Re-granting the same epoch keeps lastSeq, so old events stay refused: at epoch 3 with lastSeq 7,
// grant(3, false) then grant(3, true) still refuses 7 and admits 8. Moving to epoch 4 resets
// lastSeq to -1, so 0 is admitted.
void InputGate::grant(qint64 e, bool allow)
{
    if (e < epoch)
        return;
    if (e > epoch)
        lastSeq = -1;
    epoch = e;
    if (!allow)
        ++generation;
    allowed = allow;
}

bool InputGate::accept(qint64 e, qint64 seq)
{
    // Gaps are fine but going back is not: after 5, 9 is admitted and 7 is then refused. A refused
    // event leaves lastSeq untouched.
    if (!allowed || e != epoch || seq <= lastSeq)
        return false;
    lastSeq = seq;
    return true;
}

} // namespace fv
