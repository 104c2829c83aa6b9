// Memory of farolivent-input on the X display (DISPLAY; run it on a display of its own, e.g.
// under xvfb-run) while it types 100,000 characters that are on no key of the keymap: each
// press binds a spare keycode and the release gives it back, so the server sends a keymap
// change to every client twice per press. The helper's resident memory after the first
// 2,000 presses is the baseline; the later samples must stay level with it.
#include "helper_child.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int kWarmup = 2000;

using fvbench::Child;

// VmRSS of a process, in KiB.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

std::uint64_t g_seq = 0;

void expectOk(Child& child, const std::string& line)
{
    const std::string reply = child.roundTrip(line);
    if (reply.find(R"("ok":true)") == std::string::npos || reply.find(R"("applied":false)") != std::string::npos) {
        std::fprintf(stderr, "unexpected reply to %s: %s\n", line.c_str(), reply.c_str());
        std::exit(1);
    }
}

void key(Child& child, const char* kind)
{
    ++g_seq;
    // "✓" (U+2713): on no key of any usual layout.
    expectOk(child,
             R"({"requestId":")" + std::to_string(g_seq)
                 + R"(","type":"input","sessionId":"bench","permissionEpoch":1,"seq":)" + std::to_string(g_seq)
                 + R"(,"event":{"kind":")" + kind
                 + R"(","code":"KeyQ","key":"\u2713"}})"
                   "\n");
}

void press(Child& child, int n)
{
    if (n % 200 == 0) // keep the heartbeat window open
        expectOk(child,
                 R"({"requestId":"hb","type":"heartbeat","sessionId":"bench","permissionEpoch":1})"
                 "\n");
    key(child, "key_down");
    key(child, "key_up");
}

} // namespace

int main(int argc, char** argv)
{
    // The number of presses: 100,000 unless given (at least 10,000).
    const int kPresses = argc > 1 ? std::max(std::atoi(argv[1]), 10000) : 100000;
    const int kSampleEvery = kPresses / 10;
    std::signal(SIGPIPE, SIG_IGN);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display of its own (DISPLAY)\n");
        return 2;
    }
    Child child(FV_INPUT_HELPER_PATH, {"--stdio"});
    expectOk(child,
             R"({"requestId":"g","type":"grant","sessionId":"bench","permissionEpoch":1,"allowControl":true})"
             "\n");
    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; n <= kWarmup; ++n)
        press(child, n);
    const long baseline = residentKiB(child.pid());
    std::printf("farolivent-input typing %d characters that are on no key\n", kPresses);
    std::printf("  baseline after %6d presses: %ld KiB\n", kWarmup, baseline);
    long last = baseline;
    for (int n = kWarmup + 1; n <= kPresses; ++n) {
        press(child, n);
        if (n % kSampleEvery == 0) {
            last = residentKiB(child.pid());
            std::printf("  after %6d presses:          %ld KiB  (%+.1f%%)\n", n, last,
                        100.0 * double(last - baseline) / double(baseline));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perPress = double(last - baseline) * 1024.0 / double(kPresses - kWarmup);
    std::printf("  growth per press: %.2f bytes; %.0f presses/s\n", perPress, kPresses / seconds);
    std::printf("  goal: level within 5%% of the baseline: %s\n",
                double(last - baseline) <= 0.05 * double(baseline) ? "met" : "NOT met");
    child.roundTrip(R"({"requestId":"shutdown","type":"stop"})"
                    "\n");
    return 0;
}
