/*
 * Stands in as the input sink where nothing can be injected: state queries give empty or neutral
 * answers, while events, display selection and consent are refused with a text. The only state is
 * the reason given at construction.
 */
#pragma once

#include "helper/input_sink.h"

namespace fv::input {

// A sink that cannot inject anything; it only reports why.
class UnavailableSink : public InputSink {
public:
    explicit UnavailableSink(std::string reason) : _reason(std::move(reason)) {}

    bool available() const override { return false; }
    std::optional<std::string> reason() const override { return _reason; }
    ScreenSize size() const override { return {}; }
    // Every event fails, whatever its kind, so a caller learns that nothing reached the desktop.
    SinkOutcome apply(const InputEvent &) override { return SinkOutcome::failed("Native input is unavailable"); }
    void releaseAll() override {}
    std::vector<DisplayInfo> displays() override { return {}; }
    std::optional<std::string> selectDisplay(const std::optional<std::string> &) override {
        return std::string("Native input is unavailable");
    }
    Json extraCapabilities() override { return Json::object(); }
    std::variant<std::string, CommandError> consent(const std::optional<std::string> &,
                                                    std::chrono::milliseconds) override {
        return CommandError{"UNSUPPORTED", "This desktop needs no separate consent for remote input"};
    }
    // Reports no obstacle to a grant; the refusal comes from apply() instead.
    std::optional<CommandError> grantBlocker() override { return std::nullopt; }
    std::optional<std::string> takeFailure() override { return std::nullopt; }

private:
    std::string _reason;
};

} // namespace fv::input
