#pragma once
// Remote input events as the controller sends them in "input" control messages: the host's
// validation that turns an untrusted value into a fresh, bounded event map, the small tests
// on an event's kind, and the session input gate that admits an event only under the current
// permission epoch and with a rising sequence number.
#include <nlohmann/json.hpp>

#include <QtGlobal>
#include <optional>

namespace fv {

using InputEvent = nlohmann::ordered_json;

// The validated copy of `value`, holding `kind` and the fields its kind keeps, in their
// fixed order; none when the value is no object, its JSON text exceeds 4096 UTF-8 bytes,
// the kind is unknown or a field breaks its rule.
std::optional<InputEvent> remoteInputEvent(const nlohmann::ordered_json& value);

// The event's `kind` as text, "" when it has none.
std::string inputKind(const InputEvent& event);
// "pointer_down" or "key_down".
bool isPress(const InputEvent& event);
// "pointer_up" or "key_up".
bool isRelease(const InputEvent& event);
// "key_down" or "key_up".
bool isKeyEvent(const InputEvent& event);
bool isReleaseAll(const InputEvent& event);

// A JSON integer that fits a signed 64-bit value (a number with a fraction part, even 1.0,
// is no integer).
std::optional<qint64> jsonInteger(const nlohmann::ordered_json& value);

// The session input gate: one per desk.
struct InputGate {
    qint64 epoch = 0;      // the permission epoch whose events are admitted
    qint64 lastSeq = -1;   // highest sequence number admitted under `epoch`
    bool allowed = false;  // remote control is allowed now
    qint64 generation = 0; // rises with every grant that does not allow control

    // Moves the gate to permission epoch `e`; a lower epoch changes nothing at all.
    void grant(qint64 e, bool allow);
    // Admits one event: control allowed, the same epoch and a rising sequence number.
    bool accept(qint64 e, qint64 seq);
};

} // namespace fv
