// farolivent-input on an X server of its own that goes away under it: the helper says the
// display was lost, withdraws control with the input it held, no longer offers input, and
// still answers and stops cleanly.
#include "child_process.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace fvtest;

namespace {

const std::string kHelper = FV_INPUT_HELPER_PATH;
const std::string kLostReason = "Native input is unavailable: the X11 display connection was lost";

std::string onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return dir + "/" + program;
    return {};
}

// An Xvfb of this test alone, on the first free display number, which it writes to a pipe
// once it accepts clients.
class PrivateXvfb {
public:
    explicit PrivateXvfb(const std::string& program)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        _pid = fork();
        if (_pid == 0) {
            ::close(ready[0]);
            const int fd = fcntl(ready[1], F_DUPFD, 3); // without close-on-exec: Xvfb writes to it
            const std::string fdText = std::to_string(fd);
            const int devNull = ::open("/dev/null", O_RDWR);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            execl(program.c_str(), program.c_str(), "-displayfd", fdText.c_str(), "-noreset", "-nolisten", "tcp",
                  "-screen", "0", "1280x800x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(ready[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{ready[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char chunk[32];
            const ssize_t n = ::read(ready[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            number.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(ready[0]);
        if (number.find('\n') != std::string::npos)
            _display = ":" + number.substr(0, number.find('\n'));
    }
    ~PrivateXvfb() { kill(); }

    // ":<n>", empty when the server did not come up.
    const std::string& display() const { return _display; }
    void kill()
    {
        if (_pid <= 0)
            return;
        ::kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
        _pid = -1;
    }

private:
    pid_t _pid = -1;
    std::string _display;
};

std::string request(ChildProcess& helper, const std::string& line)
{
    return helper.write(line + "\n") ? helper.readLine() : std::string();
}

std::string heartbeat(ChildProcess& helper)
{
    return request(helper, R"({"requestId":"h","type":"heartbeat","sessionId":"s","permissionEpoch":1})");
}

} // namespace

TEST(HelperLostDisplay, ReportsTheLossWithdrawsHeldControlAndStopsCleanly)
{
    const std::string xvfb = onPath("Xvfb");
    if (xvfb.empty())
        GTEST_SKIP() << "needs Xvfb";
    PrivateXvfb server(xvfb);
    ASSERT_FALSE(server.display().empty()) << "the private Xvfb did not start";

    ChildProcess helper(kHelper, {"--stdio"}, {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="});
    const std::string capabilities = request(helper, R"({"requestId":"c","type":"capabilities"})");
    ASSERT_NE(capabilities.find(R"("supported":true)"), std::string::npos) << capabilities;
    EXPECT_EQ(
        request(helper, R"({"requestId":"g","type":"grant","sessionId":"s","permissionEpoch":1,"allowControl":true})"),
        R"({"ok":true,"requestId":"g","result":{"allowControl":true,"permissionEpoch":1}})");
    EXPECT_EQ(request(helper,
                      R"({"requestId":"k","type":"input","sessionId":"s","permissionEpoch":1,"seq":1,)"
                      R"("event":{"kind":"key_down","code":"KeyA","key":"a"}})"),
              R"({"ok":true,"requestId":"k","result":{}})");
    EXPECT_EQ(request(helper,
                      R"({"requestId":"b","type":"input","sessionId":"s","permissionEpoch":1,"seq":2,)"
                      R"("event":{"kind":"pointer_down","button":0}})"),
              R"({"ok":true,"requestId":"b","result":{}})");

    // The server holds the key and the button for the helper.
    {
        Display* display = XOpenDisplay(server.display().c_str());
        ASSERT_TRUE(display);
        char keys[32] = {};
        XQueryKeymap(display, keys);
        const KeyCode a = XKeysymToKeycode(display, XK_a);
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        XCloseDisplay(display); // before the server goes: a lost connection would end this process
        EXPECT_TRUE(keys[a / 8] & (1 << (a % 8)));
        EXPECT_TRUE(mask & Button1Mask);
    }
    EXPECT_EQ(heartbeat(helper), R"({"ok":true,"requestId":"h","result":{}})");

    server.kill();
    // The helper notices at its next look at the desktop, a fraction of a second later.
    const std::string refused =
        R"({"error":{"code":"PERMISSION_DENIED","message":"Local input permission has not been granted"},"ok":false,"requestId":"h"})";
    std::string beat = heartbeat(helper);
    for (int i = 0; i < 200 && beat != refused && !beat.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        beat = heartbeat(helper);
    }
    EXPECT_EQ(beat, refused);
    // The held key's release and anything else the controller sends are refused, and the helper
    // no longer offers input at all, so control cannot be given again on a display that is gone.
    EXPECT_EQ(
        request(helper,
                R"({"requestId":"u","type":"input","sessionId":"s","permissionEpoch":1,"seq":3,)"
                R"("event":{"kind":"key_up","code":"KeyA","key":"a"}})"),
        R"({"error":{"code":"PERMISSION_DENIED","message":"Local input permission has not been granted"},"ok":false,"requestId":"u"})");
    const std::string after = request(helper, R"({"requestId":"c2","type":"capabilities"})");
    EXPECT_NE(after.find(R"("supported":false)"), std::string::npos) << after;
    EXPECT_NE(after.find(R"("reason":")" + kLostReason + "\""), std::string::npos) << after;
    EXPECT_EQ(
        request(helper, R"({"requestId":"g2","type":"grant","sessionId":"s","permissionEpoch":2,"allowControl":true})"),
        R"({"error":{"code":"UNSUPPORTED","message":")" + kLostReason + R"("},"ok":false,"requestId":"g2"})");

    EXPECT_EQ(request(helper, R"({"requestId":"stop","type":"stop"})"),
              R"({"ok":true,"requestId":"stop","result":{"stopped":true}})");
    const Finished f = helper.finish();
    EXPECT_EQ(f.exitCode, 0);
    // Said once, however many requests came after.
    EXPECT_EQ(f.err, "farolivent-input: the X11 display connection was lost\n");
}
