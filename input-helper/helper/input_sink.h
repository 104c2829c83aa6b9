#pragma once

#include "gate/input_event.h"
#include "helper/json.h"
#include "helper/reply.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fv::input {

// A display that remote input can be aimed at, as listed by capabilities.
struct DisplayInfo {
    std::string id;
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool primary = false;
};

struct ScreenSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// What became of one event handed to the sink.
struct SinkOutcome {
    enum class Kind { Applied, Ignored, Failed };
    Kind kind = Kind::Applied;
    std::string text; // Ignored: the reason; Failed: the error text

    static SinkOutcome applied() { return {Kind::Applied, {}}; }
    static SinkOutcome ignored(std::string reason) { return {Kind::Ignored, std::move(reason)}; }
    static SinkOutcome failed(std::string error) { return {Kind::Failed, std::move(error)}; }
};

// Turns admitted events into real keyboard and mouse events on this desktop.
// Used only from the helper's main loop thread.
class InputSink {
public:
    virtual ~InputSink() = default;

    virtual bool available() const = 0;
    virtual std::optional<std::string> reason() const = 0;
    virtual ScreenSize size() const = 0;
    virtual SinkOutcome apply(const InputEvent& event) = 0;
    // Lets go of every button and key this sink holds; failures are absorbed.
    virtual void releaseAll() = 0;
    virtual std::vector<DisplayInfo> displays() = 0;
    // Empty on success, else the error text.
    virtual std::optional<std::string> selectDisplay(const std::optional<std::string>& displayId) = 0;
    virtual Json extraCapabilities() = 0;
    // A restore token, or an error with its code.
    virtual std::variant<std::string, CommandError> consent(const std::optional<std::string>& restoreToken,
                                                            std::chrono::milliseconds timeout) = 0;
    virtual std::optional<CommandError> grantBlocker() = 0;
    // A failure that happened outside a request, reported once.
    virtual std::optional<std::string> takeFailure() = 0;
};

using SharedStopFlag = std::shared_ptr<std::atomic<bool>>;

} // namespace fv::input
