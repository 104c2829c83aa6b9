// Round-trip time of `input` pointer_move requests through farolivent-input
// (null sink) over its pipes, against a baseline measured in the same run: the
// same lines echoed by /bin/cat, which is the cost of the pipes and the
// scheduler alone.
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

constexpr int kRequests = 10000;
constexpr int kWarmup = 500;

class Child {
public:
    Child(const char *program, std::vector<const char *> args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            std::abort();
        _pid = fork();
        if (_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            args.insert(args.begin(), program);
            args.push_back(nullptr);
            execv(program, const_cast<char **>(args.data()));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        _in = in[1];
        _out = out[0];
    }
    ~Child() {
        close(_in);
        close(_out);
        int status;
        waitpid(_pid, &status, 0);
    }

    std::string roundTrip(const std::string &line) {
        if (write(_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::abort();
        for (;;) {
            const auto nl = _buffer.find('\n');
            if (nl != std::string::npos) {
                std::string reply = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 1);
                return reply;
            }
            char chunk[4096];
            const ssize_t n = read(_out, chunk, sizeof chunk);
            if (n <= 0)
                std::abort();
            _buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t _pid;
    int _in, _out;
    std::string _buffer;
};

std::string moveRequest(std::uint64_t seq) {
    const double x = static_cast<double>(seq % 1000) / 1000.0;
    return R"({"requestId":")" + std::to_string(seq) + R"(","type":"input","sessionId":"bench","permissionEpoch":1,"seq":)" +
           std::to_string(seq) + R"(,"event":{"kind":"pointer_move","x":)" + std::to_string(x) + R"(,"y":0.5}})" "\n";
}

struct Stats {
    double p50, p99;
};

Stats measure(Child &child, bool helper) {
    std::vector<double> micros;
    micros.reserve(kRequests);
    for (std::uint64_t seq = 1; seq <= kRequests + kWarmup; ++seq) {
        if (helper && seq % 500 == 0) // keep the heartbeat window open; not measured
            child.roundTrip(R"({"requestId":"hb","type":"heartbeat","sessionId":"bench","permissionEpoch":1})" "\n");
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

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    Stats baseline;
    {
        Child cat("/bin/cat", {});
        baseline = measure(cat, false);
    }
    Stats helper;
    {
        Child child(FV_NULL_HELPER_PATH, {"--stdio"});
        child.roundTrip(
            R"({"requestId":"g","type":"grant","sessionId":"bench","permissionEpoch":1,"allowControl":true})" "\n");
        helper = measure(child, true);
        child.roundTrip(R"({"requestId":"shutdown","type":"stop"})" "\n");
    }
    std::printf("input pointer_move round trip over %d requests\n", kRequests);
    std::printf("  baseline (cat echo): p50 %.1f us  p99 %.1f us\n", baseline.p50, baseline.p99);
    std::printf("  farolivent-input:    p50 %.1f us  p99 %.1f us\n", helper.p50, helper.p99);
    std::printf("  ratio to baseline:   p50 %.2fx  p99 %.2fx\n", helper.p50 / baseline.p50, helper.p99 / baseline.p99);
    std::printf("  goal p99 < 1000 us:  %s\n", helper.p99 < 1000.0 ? "met" : "NOT met");
    return 0;
}
