// From the controller's sendInput to the helper's answer after injecting the event, over the
// loopback of one process: the controller's message is encoded and decoded as on the control
// channel, then validated, admitted, queued and sent to farolivent-input. The baseline is the
// same path to the helper test double, which answers without injecting. Needs DISPLAY.
#include "media/helper_grants.h"
#include "media/host_input.h"
#include "media/input_pacer.h"
#include "platform/clock.h"
#include "platform/secure_store.h"
#include "support/memory_secure_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

// Members are built in the order written, which matters: grants is given helper, host and store,
// and the controller's callback uses host and pending.
struct Loopback {
    RealClock& clock = RealClock::instance();
    MemorySecureStore store;
    InputHelperClient helper{clock};
    HostInput host{clock, {[] { return std::optional<QString>(QStringLiteral("s1")); }, [] {}, [](const Json&) {}}};
    HelperGrants grants{helper,
                        host,
                        store,
                        {[] { return true; },
                         [] { return true; },
                         [] { return qint64(1); },
                         [] { return std::optional<QString>(); },
                         [] { return true; },
                         {},
                         [](const QString&) {},
                         {}}};
    // Messages handed to the host whose handleInput has not finished; latency() takes zero as the
    // end of a sample.
    int pending = 0;
    ControllerInput controller{clock,
                               {[] { return true; }, [] { return false; },
                                [] { return std::optional<QString>(QStringLiteral("s1")); }, [] { return qint64(1); },
                                [this](const Json& message) {
                                    // The control channel carries text.
                                    Json received = Json::parse(message.dump());
                                    // Raised before the coroutine starts, which runs at once up to
                                    // its first suspension, so the message counts as outstanding
                                    // from the moment it is sent.
                                    ++pending;
                                    // Captures nothing: the lambda object is gone while the
                                    // coroutine may still be suspended, but its parameters live in
                                    // the coroutine's frame.
                                    [](Loopback* self, Json m) -> QCoro::Task<void> {
                                        co_await self->host.handleInput(std::move(m), QStringLiteral("s1"));
                                        --self->pending;
                                    }(this, std::move(received));
                                },
                                [](const QString&) {}}};

    explicit Loopback(const char* program)
    {
        // The helper client already exists here, so the variable can only take effect on what runs
        // later, the probe below.
        qputenv("FAROLIVENT_INPUT_HELPER", program);
        bool done = false;
        [](Loopback* self, bool& flag) -> QCoro::Task<void> {
            co_await self->helper.probe();
            flag = true;
        }(this, done);
        // The coroutine holds a reference to the local flag, so the constructor must not return
        // before the probe has finished.
        spinUntil([&] { return done; });
        // The same 1 that the controller's callback returns.
        host.gate.grant(1, true);
    }
    template <typename Pred> static void spinUntil(Pred pred)
    {
        // Sleeps until an event arrives, so the condition has to be changed by work on this
        // thread's event loop. There is no time limit.
        while (!pred())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

// Zero means that no run has stored its median yet.
double baselineP50 = 0;

void latency(benchmark::State& state, const char* program)
{
    Loopback loop(program);
    if (!loop.helper.supported) {
        state.SkipWithError(qPrintable(loop.helper.reason));
        return;
    }
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        // Steps through 0.00 to 0.99 and starts again, so successive moves differ: the 251st
        // sample has i = 250 and x = 0.5.
        const double x = (i++ % 100) / 100.0;
        const auto start = std::chrono::steady_clock::now();
        loop.controller.sendInput({{"kind", "pointer_move"}, {"x", x}, {"y", 0.5}});
        Loopback::spinUntil([&] { return loop.pending == 0; });
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        // With 2000 sorted samples the median is at index 1000 and p99 at index 1980.
        state.counters["p50_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
        // The first run (the test double) is the baseline of this run.
        if (baselineP50 == 0)
            baselineP50 = samples[samples.size() / 2];
        else
            state.counters["p50_vs_baseline"] = samples[samples.size() / 2] / baselineP50;
    }
}

} // namespace

// Benchmarks run in the order of registration, so the double must come first to become the
// baseline. The fixed count gives both sides 2000 samples.
BENCHMARK_CAPTURE(latency, baseline_test_double, FAKE_INPUT_HELPER)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(latency, farolivent_input, FAROLIVENT_INPUT)->Iterations(2000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
