/*
 * Hands runHelper a platform whose sink reports success for each event and touches no display, so
 * a client can time the request path without the cost of injection.
 */
#include "helper/helper_process.h"

#include <cstdlib>

using namespace fv::input;

namespace {

class NullSink : public InputSink {
public:
    bool available() const override { return true; }
    std::optional<std::string> reason() const override { return std::nullopt; }
    ScreenSize size() const override { return {1920, 1080}; }
    SinkOutcome apply(const InputEvent&) override { return SinkOutcome::applied(); }
    void releaseAll() override {}
    std::vector<DisplayInfo> displays() override { return {}; }
    std::optional<std::string> selectDisplay(const std::optional<std::string>&) override { return std::nullopt; }
    Json extraCapabilities() override { return Json::object(); }
    std::variant<std::string, CommandError> consent(const std::optional<std::string>&,
                                                    std::chrono::milliseconds) override
    {
        return CommandError{"UNSUPPORTED", "This desktop needs no separate consent for remote input"};
    }
    std::optional<CommandError> grantBlocker() override { return std::nullopt; }
    std::optional<std::string> takeFailure() override { return std::nullopt; }
};

} // namespace

int main(int argc, char** argv)
{
    // The sink factory ignores the stop flag, as no call on this sink waits for anything; the
    // guard factory returns an empty pointer.
    const HelperPlatform platform{[](SharedStopFlag) { return std::make_unique<NullSink>(); },
                                  [](InputSink&) { return std::unique_ptr<WindowGuard>(); }};
    // _Exit ends the process with runHelper's result without running static destructors or atexit
    // handlers and without flushing stdio.
    std::_Exit(runHelper(argc, argv, platform));
}
