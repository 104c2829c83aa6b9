// Remote input as the host takes it: each line is one "input" control message from the
// controller (JSON), read with the bounded reader; its epoch, sequence number and event are
// checked as the host checks them, the session input gate admits or refuses it, and an event
// the host admits is handed on as the input helper decodes it and to the key tracking that
// turns remote keys into native ones. An event the host finds valid must decode in the
// helper: the two sides read the same event.
#include "helper/keys.h"
#include "helper/request.h"
#include "media/remote_input_event.h"
#include "wire/bounded_json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct Host {
    fv::InputGate gate;
    fv::input::keys::Keyboard keyboard;

    void take(const Json& message)
    {
        if (!message.is_object())
            return;
        if (auto grant = message.find("grant"); grant != message.end()) {
            // A permissions change between the events: {"grant": <epoch>, "allow": <bool>}.
            if (const auto epoch = fv::jsonInteger(*grant))
                gate.grant(*epoch, message.value("allow", Json(true)) == Json(true));
            return;
        }
        const auto epochValue = message.find("permissionEpoch");
        const auto seqValue = message.find("seq");
        const auto eventValue = message.find("event");
        if (epochValue == message.end() || seqValue == message.end() || eventValue == message.end())
            return;
        const auto epoch = fv::jsonInteger(*epochValue);
        const auto seq = fv::jsonInteger(*seqValue);
        const auto event = fv::remoteInputEvent(*eventValue);
        if (!event)
            return;
        check(event->is_object() && event->dump().size() <= 4096);

        // The helper's reading of what the host writes to it.
        const auto sent = fv::wire::parseBoundedJson<Json>(event->dump());
        check(sent.has_value());
        const auto decoded = fv::input::decodeInputEvent(*sent);
        check(decoded.has_value());
        check(fv::isPress(*event) + fv::isRelease(*event) + fv::isReleaseAll(*event) <= 1);

        if (!epoch || !seq || !gate.accept(*epoch, *seq))
            return;
        check(gate.lastSeq == *seq && gate.epoch == *epoch);
        if (const auto* down = std::get_if<fv::input::KeyDown>(&*decoded))
            keyboard.down(down->code, down->key);
        else if (const auto* up = std::get_if<fv::input::KeyUp>(&*decoded))
            keyboard.up(up->code, up->key);
        else if (std::holds_alternative<fv::input::ReleaseAll>(*decoded))
            check(keyboard.releaseAll().size() <= fv::input::keys::Keyboard::kMaxHeld);
        check(keyboard.held().size() <= fv::input::keys::Keyboard::kMaxHeld);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Host host;
    host.gate.grant(1, true);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (const auto message = fv::wire::parseBoundedJson<Json>(line))
            host.take(*message);
    }
    return 0;
}
