// Round-trip time of `input` pointer_move requests through farolivent-input
// (null sink) over its pipes, against a baseline measured in the same run: the
// same lines echoed by /bin/cat, which is the cost of the pipes and the
// scheduler alone. With DISPLAY set (run it on a display of its own, e.g. an
// Xvfb), the real farolivent-input moves the pointer there too, and its figures
// are compared with the null sink's.
#include "helper_child.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using fvbench::Child;

constexpr int kRequests = 10000;
constexpr int kWarmup = 500;

std::string moveRequest(std::uint64_t seq)
{
    const double x = static_cast<double>(seq % 1000) / 1000.0;
    return R"({"requestId":")" + std::to_string(seq)
        + R"(","type":"input","sessionId":"bench","permissionEpoch":1,"seq":)" + std::to_string(seq)
        + R"(,"event":{"kind":"pointer_move","x":)" + std::to_string(x)
        + R"(,"y":0.5}})"
          "\n";
}

struct Stats {
    double p50, p99;
};

Stats measure(Child& child, bool helper)
{
    // A grant answers with its epoch; input then goes through the gate and the sink.
    if (helper)
        child.roundTrip(
            R"({"requestId":"g","type":"grant","sessionId":"bench","permissionEpoch":1,"allowControl":true})"
            "\n");
    std::vector<double> micros;
    micros.reserve(kRequests);
    for (std::uint64_t seq = 1; seq <= kRequests + kWarmup; ++seq) {
        if (helper && seq % 500 == 0) // keep the heartbeat window open; not measured
            child.roundTrip(R"({"requestId":"hb","type":"heartbeat","sessionId":"bench","permissionEpoch":1})"
                            "\n");
        const std::string line = moveRequest(seq);
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = child.roundTrip(line);
        const auto end = std::chrono::steady_clock::now();
        if (helper && reply != R"({"ok":true,"requestId":")" + std::to_string(seq) + R"(","result":{}})") {
            std::fprintf(stderr, "unexpected reply: %s\n", reply.c_str());
            std::exit(1);
        }
        if (seq > kWarmup)
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    Stats baseline;
    {
        Child cat("/bin/cat", {});
        baseline = measure(cat, false);
    }
    Stats helper;
    {
        Child child(FV_NULL_HELPER_PATH, {"--stdio"});
        helper = measure(child, true);
        child.roundTrip(R"({"requestId":"shutdown","type":"stop"})"
                        "\n");
    }
    std::printf("input pointer_move round trip over %d requests\n", kRequests);
    std::printf("  baseline (cat echo): p50 %.1f us  p99 %.1f us\n", baseline.p50, baseline.p99);
    std::printf("  farolivent-input:    p50 %.1f us  p99 %.1f us\n", helper.p50, helper.p99);
    std::printf("  ratio to baseline:   p50 %.2fx  p99 %.2fx\n", helper.p50 / baseline.p50, helper.p99 / baseline.p99);
    std::printf("  goal p99 < 1000 us:  %s\n", helper.p99 < 1000.0 ? "met" : "NOT met");
#ifdef FV_INPUT_HELPER_PATH
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::printf("X11 sink: not measured (DISPLAY is not set)\n");
        return 0;
    }
    Stats x11;
    {
        Child child(FV_INPUT_HELPER_PATH, {"--stdio"});
        x11 = measure(child, true);
        child.roundTrip(R"({"requestId":"shutdown","type":"stop"})"
                        "\n");
    }
    std::printf("  farolivent-input on %s: p50 %.1f us  p99 %.1f us\n", display, x11.p50, x11.p99);
    std::printf("  ratio to the null sink: p50 %.2fx  p99 %.2fx\n", x11.p50 / helper.p50, x11.p99 / helper.p99);
    std::printf("  goal p50 <= 3x null sink: %s;  p99 < 1000 us: %s\n", x11.p50 <= 3 * helper.p50 ? "met" : "NOT met",
                x11.p99 < 1000.0 ? "met" : "NOT met");
#endif
    return 0;
}
