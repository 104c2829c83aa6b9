#include "session/close_resources.h"

#include "platform/async.h"
#include "platform/clock.h"

#include <memory>

namespace fv {

namespace {

// Runs one closer while holding a reference to it, so that the closure outlives a late finish.
QCoro::Task<void> runCloser(std::shared_ptr<Closer> closer)
{
    co_await (*closer)();
}

} // namespace

QCoro::Task<std::vector<CloseFailure>> closeResources(std::vector<Closer> closers, Clock& clock)
{
    std::vector<CloseFailure> failures;
    for (int i = 0; i < int(closers.size()); ++i) {
        if (!closers[size_t(i)])
            continue;
        auto closer = std::make_shared<Closer>(std::move(closers[size_t(i)]));
        try {
            co_await withTimeout(runCloser(closer), kCloserTimeoutMs, clock);
        } catch (const TimeoutError&) {
            failures.push_back({i, true, QStringLiteral("timed out after 3 s")});
        } catch (...) {
            failures.push_back({i, false, describe(std::current_exception())});
        }
    }
    co_return failures;
}

} // namespace fv
