// farolivent-input with a sink that injects nothing and appends each call it
// receives, one line each, to the file named by FV_SINK_LOG. The process, the
// protocol and the service are the real ones.
#include "helper/helper_process.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace fv::input;

namespace {

// Runs the real helper loop around a sink that always reports itself available, so a grant can
// succeed without a desktop. main passes runHelper two factories, one making this sink and one
// returning no window guard. The log is opened once at construction, and its last line comes from
// the destructor. Without a usable log file the sink answers in the same way and records nothing.
class RecordingSink : public InputSink {
public:
    RecordingSink()
    {
        // Existing content is kept and each write goes to the end. A failed open leaves a negative
        // descriptor, which record and the destructor check for.
        if (const char* path = std::getenv("FV_SINK_LOG"))
            _fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    ~RecordingSink() override
    {
        // This must come before the close, as record needs the open descriptor.
        record("discarded");
        if (_fd >= 0)
            ::close(_fd);
    }

    bool available() const override { return true; }
    std::optional<std::string> reason() const override { return std::nullopt; }
    ScreenSize size() const override { return {1280, 800}; }
    SinkOutcome apply(const InputEvent& event) override
    {
        // The names follow the order of the alternatives in InputEvent, since index() picks the
        // entry. A new or moved alternative needs the same change here.
        static const char* kinds[] = {"pointer_move", "pointer_down", "pointer_up", "wheel",
                                      "key_down",     "key_up",       "release_all"};
        record(std::string("apply ") + kinds[event.index()]);
        return SinkOutcome::applied();
    }
    void releaseAll() override { record("release_all"); }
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

private:
    void record(const std::string& line)
    {
        if (_fd >= 0) {
            // The line feed is joined on first so that a line goes out in one write. Nothing is
            // buffered in the process, so no flush is needed at exit.
            const std::string text = line + "\n";
            [[maybe_unused]] const ssize_t n = ::write(_fd, text.data(), text.size());
        }
    }
    int _fd = -1;
};

} // namespace

int main(int argc, char** argv)
{
    const HelperPlatform platform{[](SharedStopFlag) { return std::make_unique<RecordingSink>(); },
                                  [](InputSink&) { return std::unique_ptr<WindowGuard>(); }};
    // _Exit runs no static destructors or exit handlers, so the sink's final line depends on
    // runHelper destroying it before returning.
    std::_Exit(runHelper(argc, argv, platform));
}
