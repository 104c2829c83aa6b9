/*
 * Runs the helper as threads joined by two bounded queues: a detached reader turns standard input
 * into request items, the main loop passes them to the service in order, and a writer sends the
 * encoded replies to standard output. A shared stop flag, raised by the termination callbacks or
 * the reader, is handed to the sink, while g_stopRequested ends the main loop. The termination
 * handler must be installed before the reader and writer start, and shutdown releases held input
 * before it waits for the writer.
 */
#include "helper/helper_process.h"

#include "helper/arguments.h"
#include "helper/bounded_channel.h"
#include "helper/input_service.h"
#include "helper/line_reader.h"
#include "helper/reply.h"
#include "helper/termination_handler.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace fv::input {

namespace {

constexpr std::size_t kRequestCapacity = 16;
constexpr std::size_t kReplyCapacity = 32;
constexpr auto kRequestWait = std::chrono::milliseconds(50);
constexpr auto kWriterGrace = std::chrono::milliseconds(100);

// One line read: a parsed request, or an invalid line with its salvaged id.
struct RequestItem {
    bool valid = true;
    Json value;
    std::string message;
};

using RequestChannel = BoundedChannel<RequestItem>;
using ReplyChannel = BoundedChannel<Json>;

// Stays false until a termination signal; read only by the main loop.
std::atomic<bool> g_stopRequested{false};
// Zero until runHelper has recorded its parent; the second termination callback does nothing while
// it is zero.
std::atomic<pid_t> g_parentPid{0};
std::atomic<bool> g_parentGone{false};

bool writeAll(int fd, const std::string& bytes)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Invalid lines are queued like valid ones, so their error replies keep their place in the order.
void readerLoop(std::shared_ptr<RequestChannel> channel, SharedStopFlag stop)
{
    FdByteSource source(STDIN_FILENO);
    LineReader reader(source);
    for (;;) {
        LineOutcome line = reader.readRequest();
        if (line.kind == LineOutcome::Kind::End || line.kind == LineOutcome::Kind::ReadFailure)
            break;
        RequestItem item;
        item.valid = line.kind == LineOutcome::Kind::Request;
        item.value = std::move(line.value);
        item.message = std::move(line.message);
        if (!channel->send(std::move(item)))
            break;
    }
    // The sink's flag goes up first, so it is visible even while the main thread is inside a sink
    // call. g_stopRequested stays untouched, so requests already queued can still be handled
    // before the queue reports Closed.
    stop->store(true);
    channel->closeSender();
}

void writerLoop(std::shared_ptr<ReplyChannel> channel, std::shared_ptr<std::atomic<bool>> finished)
{
    Json reply;
    while (channel->receive(reply) == ReplyChannel::Status::Item) {
        std::string line = encodeReply(reply);
        line.push_back('\n');
        if (!writeAll(STDOUT_FILENO, line))
            break;
    }
    // After a failed write this wakes a main loop that waits on a full reply queue; its send
    // returns false and the loop ends.
    channel->closeReceiver();
    finished->store(true);
}

std::uint64_t millisSince(std::chrono::steady_clock::time_point start)
{
    const auto now = std::chrono::steady_clock::now();
    if (now < start)
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

bool isStopRequest(const Json& value)
{
    if (!value.is_object())
        return false;
    const auto it = value.find("type");
    return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == "stop";
}

bool succeeded(const Json& reply)
{
    const auto it = reply.find("ok");
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

int runHelper(int argc, char** argv, const HelperPlatform& platform)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedArguments parsed = parseArguments(arguments);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        writeAll(STDERR_FILENO, *error + "\n" + std::string(kUsageText) + "\n");
        return 2;
    }
    const auto& protectList = std::get<std::vector<std::int32_t>>(parsed);

    // Shared ownership, because the detached reader and the callbacks may still use the flag after
    // this function has returned.
    auto sharedStop = std::make_shared<std::atomic<bool>>(false);
    const bool installed = installTerminationHandler(
        [sharedStop] {
            g_stopRequested.store(true);
            sharedStop->store(true);
        },
        [sharedStop] {
            const pid_t parent = g_parentPid.load();
            if (parent == 0 || ::getppid() == parent)
                return; // only the thread that started us ended
            g_parentGone.store(true);
            g_stopRequested.store(true);
            sharedStop->store(true);
        });
    if (!installed) {
        writeAll(STDERR_FILENO, "Cannot install the native input shutdown handler\n");
        return 1;
    }
    // With the default action, a reply written to a pipe nobody reads would kill the process
    // before held input is released. Ignored, the signal becomes a failed write that writerLoop
    // handles.
    std::signal(SIGPIPE, SIG_IGN);

    auto requests = std::make_shared<RequestChannel>(kRequestCapacity);
    std::thread(readerLoop, requests, sharedStop).detach();
    auto replies = std::make_shared<ReplyChannel>(kReplyCapacity);
    auto writerFinished = std::make_shared<std::atomic<bool>>(false);
    std::thread writer(writerLoop, replies, writerFinished);

    const auto start = std::chrono::steady_clock::now();
    const pid_t parentPid = ::getppid();
    g_parentPid.store(parentPid);

    std::unique_ptr<InputSink> sink = platform.makeSink(sharedStop);
    std::unique_ptr<WindowGuard> guard;
    // An unavailable sink gets no platform guard, and makeGuard may return null; NullGuard covers
    // both, so the service has a guard to call.
    if (sink->available())
        guard = platform.makeGuard(*sink);
    if (!guard)
        guard = std::make_unique<NullGuard>();
    std::vector<std::int64_t> pids{parentPid};
    pids.insert(pids.end(), protectList.begin(), protectList.end());
    auto service = std::make_unique<InputService>(std::move(sink), std::move(guard), pids);

    bool parentReported = false;
    const auto reportParentExit = [&] {
        if (!parentReported) {
            parentReported = true;
            writeDiagnostic("farolivent-input: the parent process exited; stopping");
        }
    };

    while (!g_stopRequested.load()) {
        // An orphaned process is given a new parent, so a changed id reveals the exit even if no
        // signal came.
        if (::getppid() != parentPid) {
            reportParentExit();
            break;
        }
        // Ticking before each wait keeps the heartbeat and desktop checks going when no request
        // arrives, about every 50 ms.
        service->tick(millisSince(start));
        RequestItem item;
        const auto status = requests->receiveUntil(item, std::chrono::steady_clock::now() + kRequestWait);
        if (status == RequestChannel::Status::Closed)
            break;
        if (status == RequestChannel::Status::Item) {
            Json reply;
            bool stopped = false;
            if (item.valid) {
                // Combined with the reply below, so a refused stop request, such as one without a
                // requestId, does not end the process.
                const bool stopRequest = isStopRequest(item.value);
                reply = service->handle(item.value, millisSince(start));
                stopped = stopRequest && succeeded(reply);
            } else {
                reply = errorReply(item.value, kInvalidRequest, item.message);
            }
            // The reply to a stop is queued before the loop ends, which lets the writer send it
            // during the grace period.
            if (!replies->send(std::move(reply)) || stopped)
                break;
        }
    }
    if (g_parentGone.load())
        reportParentExit();

    // Done before the wait below, so a blocked standard output cannot delay the release of held
    // input.
    service->gate().allowControl = false;
    service->releaseHeld();
    replies->closeSender();
    const auto graceEnd = std::chrono::steady_clock::now() + kWriterGrace;
    // The writer may be stuck in a write to a full pipe, so it gets about 100 ms and is then
    // detached, not joined.
    while (!writerFinished->load() && std::chrono::steady_clock::now() < graceEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    service.reset();
    writer.detach();
    requests->closeReceiver();
    return 0;
}

} // namespace fv::input
