// Data-channel throughput on loopback with 16 KiB binary messages, sender and receiver in two
// processes as in the product: this process sends, a copy of it started with --receive takes
// the messages; the two signal over the child's standard input and output, one JSON object a
// line. Our engine (every event through the App's thread of each process) against raw webrtcbin
// (driven from GStreamer's own threads) in the same run, rounds alternating. The sender keeps
// between the low and the high mark queued, resuming on the low-threshold event.
//
// With "video" the engine's sender also offers a video track (no frames), so its receiver
// takes video as the controller does and gets the deep socket buffer that keeps key frames.
//
//   bench-datachannel-two-process [megabytes per run = 64] [rounds = 3] [both|raw|engine] [data|video]
#include "media/rtc_data_channel.h"
#include "media/webrtcbin_engine.h"
#include "platform/async.h"
#include "platform/clock.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kMessageBytes = 16 * 1024;
constexpr quint64 kHighMark = 1024 * 1024;
constexpr quint64 kLowMark = 256 * 1024;

qint64 nowUs()
{
    return g_get_monotonic_time(); // CLOCK_MONOTONIC: the same clock in both processes
}

// Bits per microsecond equal Mbit/s: 1 MiB in 10,000 us is 8388608 / 10000, about 839. An interval
// of zero or less gives 0.
double mbits(qint64 bytes, qint64 us)
{
    return us > 0 ? double(bytes) * 8.0 / double(us) : 0.0;
}

// Runs the event loop and tests the condition every millisecond, so queued calls and coroutines go
// on meanwhile. The poll does not blur the results, because the end time is stamped by the
// receiver when the data arrives.
bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked again, so a condition met just as the time ran out still counts.
    return done();
}

// One end of the signalling pipe pair: lines out through `out`, lines in from `in` on a thread
// of its own, each handed to `onLine` there.
class Signal {
public:
    Signal(int in, int out, std::function<void(const Json&)> onLine) : m_out(out), m_state(std::make_shared<State>())
    {
        // Set before the thread starts, so the reader can use it without further care.
        m_state->onLine = std::move(onLine);
        // Detached: it ends when the other side closes the pipe, and calls nothing once this
        // object is gone.
        std::thread([state = m_state, in] {
            std::string buffer;
            char chunk[65536];
            // Ends on end of file or on an error.
            for (ssize_t n; (n = ::read(in, chunk, sizeof chunk)) > 0;) {
                buffer.append(chunk, size_t(n));
                // A read can hold several lines or part of one. After {"a":1}, a newline and {"b"
                // the first object is handled and {"b" waits in the buffer for the rest.
                for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
                    // Parsing without exceptions: a malformed line gives a discarded value, which
                    // is not an object and is skipped.
                    const auto j = Json::parse(buffer.substr(0, end), nullptr, false);
                    buffer.erase(0, end + 1);
                    // Held during the callback too, so the destructor waits for a callback in
                    // progress. For the same reason onLine must not destroy its own Signal, which
                    // would lock this mutex twice.
                    std::lock_guard lock(state->mutex);
                    if (state->stopped)
                        return;
                    if (j.is_object())
                        state->onLine(j);
                }
            }
        }).detach();
    }
    ~Signal()
    {
        // After this returns no callback is running and none will start, though the thread may
        // still sit in read().
        std::lock_guard lock(m_state->mutex);
        m_state->stopped = true;
    }

    void send(const Json& j)
    {
        // The newline ends the message; dump() without indentation writes none itself, as it
        // escapes those inside strings.
        const std::string line = j.dump() + "\n";
        // Covers the whole line, since candidates and descriptions can be sent from different
        // threads and must not mix. It is not the reader's mutex, so a callback may send.
        std::lock_guard lock(m_mutex);
        for (size_t done = 0; done < line.size();) {
            // A pipe can accept part of the data, so the loop goes on from there. On an error the
            // rest of the line is dropped.
            const ssize_t n = ::write(m_out, line.data() + done, line.size() - done);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }

private:
    // Owned jointly by the Signal and its thread, so the thread can still check stopped after the
    // Signal is gone.
    struct State {
        std::mutex mutex;
        bool stopped = false;
        std::function<void(const Json&)> onLine;
    };
    // Borrowed: neither this descriptor nor the one being read is closed by this class.
    int m_out;
    std::mutex m_mutex;
    std::shared_ptr<State> m_state;
};

// ------------------------------------------------------------------ raw webrtcbin

struct RawPeer {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    // Not owned, and null until the caller sets it after construction. The candidate handler uses
    // it unchecked, so it has to be set before negotiation starts.
    Signal* signal = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool remoteSet = false;
    std::vector<std::pair<guint, std::string>> pending;
    // Set on the sending side only, where it holds a reference; the receiver leaves it null.
    GstWebRTCDataChannel* channel = nullptr;
    bool open = false;
    bool low = false;
    qint64 received = 0;
    qint64 total = 0;
    // Zero while the run goes on. In the sender it becomes the receiver's time stamp, in the
    // receiver just a mark that the end was reached.
    qint64 doneUs = 0;

    RawPeer()
    {
        pipeline = gst_pipeline_new(nullptr);
        webrtc = gst_element_factory_make("webrtcbin", nullptr);
        gst_bin_add(GST_BIN(pipeline), webrtc);
        g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        GObject* ice = nullptr;
        // Both g_object_get calls return references of our own, dropped below once the address is
        // set.
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        NiceAgent* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        NiceAddress address;
        nice_address_init(&address);
        nice_address_set_from_string(&address, "127.0.0.1");
        // Limits libnice to this address, so both processes meet on loopback; it must come before
        // gathering.
        nice_agent_add_local_address(agent, &address);
        g_object_unref(agent);
        g_object_unref(ice);
        g_signal_connect(webrtc, "on-ice-candidate",
                         G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer self) {
                             static_cast<RawPeer*>(self)->signal->send(
                                 Json{{"type", "candidate"}, {"candidate", candidate}, {"sdpMLineIndex", mline}});
                         }),
                         this);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~RawPeer()
    {
        // Stops the pipeline's threads before the members that their handlers use are destroyed.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        if (channel)
            gst_object_unref(channel);
        gst_object_unref(pipeline);
    }

    // Blocks until webrtcbin answers, then copies the reply, because the original goes with the
    // promise. The caller frees the copy; null means there was no reply.
    static GstStructure* waitPromise(const std::function<void(GstPromise*)>& start)
    {
        GstPromise* promise = gst_promise_new();
        start(promise);
        gst_promise_wait(promise);
        const GstStructure* reply = gst_promise_get_reply(promise);
        GstStructure* copy = reply ? gst_structure_copy(reply) : nullptr;
        gst_promise_unref(promise);
        return copy;
    }

    // Makes and applies the local description and sends it.
    void describe(const char* action, const char* type)
    {
        // The type serves twice, as the name of the field in this reply and as the type of the
        // message sent to the other process.
        GstStructure* reply = waitPromise([&](GstPromise* p) { g_signal_emit_by_name(webrtc, action, nullptr, p); });
        GstWebRTCSessionDescription* description = nullptr;
        if (reply) {
            gst_structure_get(reply, type, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
            gst_structure_free(reply);
        }
        // Nothing is sent in this case, and the wait for the open channel then runs into its time
        // limit.
        if (!description)
            return;
        // The local description is in force before the text leaves, so an answer cannot arrive at
        // a peer that has not yet set its offer.
        if (GstStructure* r = waitPromise(
                [&](GstPromise* p) { g_signal_emit_by_name(webrtc, "set-local-description", description, p); }))
            gst_structure_free(r);
        gchar* text = gst_sdp_message_as_text(description->sdp);
        signal->send(Json{{"type", type}, {"sdp", text}});
        g_free(text);
        gst_webrtc_session_description_free(description);
    }

    // Runs on the Signal's reader thread and blocks there during each promise, so messages are
    // handled one at a time and in order.
    void take(const Json& j)
    {
        const std::string type = j.value("type", std::string());
        if (type == "candidate") {
            const guint mline = j.value("sdpMLineIndex", 0u);
            const std::string candidate = j.value("candidate", std::string());
            {
                std::lock_guard lock(mutex);
                // webrtcbin needs the remote description before it can place a candidate, so early
                // ones are kept.
                if (!remoteSet) {
                    pending.emplace_back(mline, candidate);
                    return;
                }
            }
            g_signal_emit_by_name(webrtc, "add-ice-candidate", mline, candidate.c_str());
        } else if (type == "offer" || type == "answer") {
            GstSDPMessage* sdp = nullptr;
            gst_sdp_message_new_from_text(j.value("sdp", std::string()).c_str(), &sdp);
            // The new description takes over the parsed SDP, so freeing the description below
            // frees both.
            GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
                type == "offer" ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
            if (GstStructure* r = waitPromise(
                    [&](GstPromise* p) { g_signal_emit_by_name(webrtc, "set-remote-description", description, p); }))
                gst_structure_free(r);
            gst_webrtc_session_description_free(description);
            std::vector<std::pair<guint, std::string>> queued;
            {
                std::lock_guard lock(mutex);
                remoteSet = true;
                // The queue is emptied under the lock and delivered outside it, as webrtcbin can
                // call back into handlers that lock.
                queued.swap(pending);
            }
            for (const auto& [mline, candidate] : queued)
                g_signal_emit_by_name(webrtc, "add-ice-candidate", mline, candidate.c_str());
            // Only the receiving process gets an offer, and it can answer only now that the offer
            // is applied.
            if (type == "offer")
                describe("create-answer", "answer");
        } else if (type == "done") {
            std::lock_guard lock(mutex);
            // Taken from the message, so the time it spent in the pipe is not part of the result.
            doneUs = j.value("us", qint64(0));
            changed.notify_all();
        }
    }
};

// The child's side: answers, takes `total` bytes, says when the last one came.
int rawReceive(qint64 total)
{
    RawPeer peer;
    peer.total = total;
    // Declared after peer and so destroyed before it: no line can reach a peer that is gone.
    Signal signal(STDIN_FILENO, STDOUT_FILENO, [&](const Json& j) { peer.take(j); });
    peer.signal = &signal;
    g_signal_connect(peer.webrtc, "on-data-channel",
                     G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer self) {
                         g_signal_connect(channel, "on-message-data",
                                          G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer self) {
                                              auto& p = *static_cast<RawPeer*>(self);
                                              std::lock_guard lock(p.mutex);
                                              // True only until the total is reached, so exactly
                                              // one message triggers the report, even if more data
                                              // follows.
                                              const bool wasShort = p.received < p.total;
                                              p.received += qint64(g_bytes_get_size(bytes));
                                              if (wasShort && p.received >= p.total) {
                                                  p.signal->send(Json{{"type", "done"}, {"us", nowUs()}});
                                                  // The value is not used as a time here; anything but
                                                  // zero ends the wait below.
                                                  p.doneUs = 1;
                                                  p.changed.notify_all();
                                              }
                                          }),
                                          self);
                     }),
                     &peer);
    std::unique_lock lock(peer.mutex);
    // The lock is given up while waiting, so the message handler can count.
    peer.changed.wait_for(lock, std::chrono::seconds(180), [&] { return peer.doneUs != 0; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the sender read the line
    return 0;
}

double rawSend(qint64 total, int childIn, int childOut)
{
    RawPeer peer;
    // The names are from the child's view: we read what it writes and write what it reads, hence
    // the crossed order.
    Signal signal(childOut, childIn, [&](const Json& j) { peer.take(j); });
    peer.signal = &signal;
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, "protocol", G_TYPE_STRING,
                                              "sctp", nullptr);
    // The channel must exist before the offer is made, or the offer would have no section for
    // data.
    g_signal_emit_by_name(peer.webrtc, "create-data-channel", "bench", options, &peer.channel);
    gst_structure_free(options);
    g_object_set(peer.channel, "buffered-amount-low-threshold", guint64(kLowMark), nullptr);
    // Both handlers run on GStreamer's threads; they set a flag under the lock and wake the
    // sending thread.
    g_signal_connect(peer.channel, "on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer self) {
                         auto& p = *static_cast<RawPeer*>(self);
                         std::lock_guard lock(p.mutex);
                         p.open = true;
                         p.changed.notify_all();
                     }),
                     &peer);
    g_signal_connect(peer.channel, "on-buffered-amount-low", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer self) {
                         auto& p = *static_cast<RawPeer*>(self);
                         std::lock_guard lock(p.mutex);
                         p.low = true;
                         p.changed.notify_all();
                     }),
                     &peer);
    // Returns once the offer is sent. The answer and the candidates are then handled by take() on
    // the reader thread while this one waits for open.
    peer.describe("create-offer", "offer");
    {
        std::unique_lock lock(peer.mutex);
        if (!peer.changed.wait_for(lock, std::chrono::seconds(20), [&] { return peer.open; })) {
            std::fprintf(stderr, "raw: the channel did not open\n");
            return 0;
        }
    }
    GBytes* chunk = g_bytes_new_take(g_malloc(kMessageBytes), kMessageBytes);
    // Filled once, before the first send shares the buffer; later sends reuse it unchanged.
    memset(const_cast<void*>(g_bytes_get_data(chunk, nullptr)), 0x5a, kMessageBytes);
    const qint64 startUs = nowUs();
    for (qint64 sent = 0; sent < total;) {
        guint64 buffered = 0;
        g_object_get(peer.channel, "buffered-amount", &buffered, nullptr);
        if (buffered >= kHighMark) {
            std::unique_lock lock(peer.mutex);
            // Wakes on the low event or after 100 ms, then the amount is read afresh, so an event
            // that was missed delays the sending but does not stop it.
            peer.changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return peer.low; });
            peer.low = false;
            continue;
        }
        gst_webrtc_data_channel_send_data_full(peer.channel, chunk, nullptr);
        sent += kMessageBytes;
    }
    g_bytes_unref(chunk);
    std::unique_lock lock(peer.mutex);
    // Having queued the last message is not the end: the clock stops with the receiver's report.
    if (!peer.changed.wait_for(lock, std::chrono::seconds(180), [&] { return peer.doneUs != 0; })) {
        std::fprintf(stderr, "raw: the receiver did not get everything\n");
        return 0;
    }
    return mbits(total, peer.doneUs - startUs);
}

// ------------------------------------------------------------------ our engine

struct EnginePeer {
    // Used on the App's thread alone, which is why nothing here has a mutex. The engine is
    // declared first so that it outlives the connection made from it, and signal after pc so that
    // the reader is silenced before pc is released.
    fv::WebrtcbinEngine engine{fv::RealClock::instance()};
    std::shared_ptr<fv::RtcPeerConnection> pc;
    std::unique_ptr<Signal> signal;
    bool remoteSet = false;
    std::vector<fv::RtcIceCandidate> pending;
    qint64 doneUs = 0;

    EnginePeer(int in, int out)
    {
        fv::RtcConfiguration configuration;
        configuration.localAddresses = {QStringLiteral("127.0.0.1")};
        pc = engine.createPeerConnection(configuration);
        QObject::connect(pc.get(), &fv::RtcPeerConnection::iceCandidate, pc.get(),
                         [this](const fv::RtcIceCandidate& c) {
                             // An empty candidate only marks the end of gathering and is not
                             // passed on.
                             if (!c.candidate.isEmpty())
                                 signal->send(Json{{"type", "candidate"},
                                                   {"candidate", c.candidate.toStdString()},
                                                   {"sdpMLineIndex", c.sdpMLineIndex.value_or(0)}});
                         });
        // Lines arrive on the reader's thread; the engine is used from the App's thread only.
        signal = std::make_unique<Signal>(in, out, [this](const Json& j) {
            // Queued to the connection's thread with a copy of the message. With pc as the context
            // object, calls still waiting are dropped when it is destroyed.
            QMetaObject::invokeMethod(
                pc.get(), [this, j] { fv::startDetached(take(j)); }, Qt::QueuedConnection);
        });
    }
    ~EnginePeer() { pc->close(); }

    QCoro::Task<void> describe(bool offer)
    {
        auto create = offer ? pc->createOffer() : pc->createAnswer();
        const fv::RtcSessionDescription description = co_await std::move(create);
        // Finished before the line below is sent, so the reply cannot overtake the local
        // description.
        auto set = pc->setLocalDescription(description);
        co_await std::move(set);
        signal->send(Json{{"type", offer ? "offer" : "answer"}, {"sdp", description.sdp.toStdString()}});
    }

    // Takes the message by value, since the coroutine can be suspended after its caller has
    // returned. Calls are started without waiting for each other, so a candidate can come in while
    // a description is still being set.
    QCoro::Task<void> take(Json j)
    {
        const std::string type = j.value("type", std::string());
        if (type == "candidate") {
            fv::RtcIceCandidate c;
            c.candidate = QString::fromStdString(j.value("candidate", std::string()));
            c.sdpMLineIndex = j.value("sdpMLineIndex", 0);
            // Still false while setRemoteDescription is pending, so candidates that arrive in
            // between join the queue.
            if (!remoteSet) {
                pending.push_back(c);
                co_return;
            }
            auto add = pc->addIceCandidate(c);
            co_await std::move(add);
        } else if (type == "offer" || type == "answer") {
            const fv::RtcSessionDescription description{type == "offer" ? fv::RtcSdpType::Offer
                                                                        : fv::RtcSdpType::Answer,
                                                        QString::fromStdString(j.value("sdp", std::string()))};
            auto set = pc->setRemoteDescription(description);
            co_await std::move(set);
            // There is no suspension between this and taking the queue, so no candidate can be
            // left behind in it; later ones are added directly.
            remoteSet = true;
            // Moved out first, because the loop suspends and must not walk a vector that another
            // call could change.
            for (auto queued = std::move(pending); const auto& c : queued) {
                auto add = pc->addIceCandidate(c);
                co_await std::move(add);
            }
            if (type == "offer") {
                auto answer = describe(false);
                co_await std::move(answer);
            }
        } else if (type == "done") {
            doneUs = j.value("us", qint64(0));
        }
    }
};

int engineReceive(qint64 total)
{
    EnginePeer peer(STDIN_FILENO, STDOUT_FILENO);
    std::shared_ptr<fv::RtcDataChannel> channel;
    qint64 received = 0;
    QObject::connect(peer.pc.get(), &fv::RtcPeerConnection::dataChannel, peer.pc.get(),
                     [&](const std::shared_ptr<fv::RtcDataChannel>& c) {
                         // Holds the channel for as long as the messages are counted.
                         channel = c;
                         QObject::connect(c.get(), &fv::RtcDataChannel::message, c.get(),
                                          [&](const fv::RtcDataChannelMessage& m) {
                                              // Lets the report go out once, on the message that
                                              // completes the total.
                                              const bool wasShort = received < total;
                                              received += m.data.size();
                                              if (wasShort && received >= total)
                                                  peer.signal->send(Json{{"type", "done"}, {"us", nowUs()}});
                                          });
                     });
    spinUntil([&] { return received >= total; }, 180000);
    // The condition is never true, so this just runs the event loop for 200 ms more before the
    // connection is closed.
    spinUntil([] { return false; }, 200);
    return 0;
}

double engineSend(qint64 total, int childIn, int childOut, bool withVideo)
{
    EnginePeer peer(childOut, childIn);
    if (withVideo) {
        auto stream = peer.engine.createMediaStream(QStringLiteral("bench"));
        auto track = peer.engine.createLocalVideoTrack();
        stream->addTrack(track);
        // Added before the offer is made, so that it includes the video section.
        peer.pc->addTrack(track, {stream});
    }
    fv::RtcDataChannelInit init;
    init.protocol = QStringLiteral("sctp");
    auto channel = peer.pc->createDataChannel(QStringLiteral("bench"), init);
    // Runs at once up to its first suspension and completes inside spinUntil, which drives the
    // event loop; this function is no coroutine and cannot await it.
    auto offer = peer.describe(true);
    if (!spinUntil([&] { return channel->readyState() == fv::RtcDataChannelState::Open; }, 20000)) {
        std::fprintf(stderr, "engine: the channel did not open\n");
        return 0;
    }
    const QByteArray chunk(kMessageBytes, '\x5a');
    qint64 sent = 0;
    // Each call sends until 1 MiB is queued or all is sent, then returns to the event loop, which
    // has to run for the low event to come.
    auto fill = [&] {
        while (sent < total && channel->bufferedAmount() < kHighMark) {
            channel->send(chunk);
            sent += chunk.size();
        }
    };
    channel->setBufferedAmountLowThreshold(kLowMark);
    // Connected before the first fill, since this event is the only thing that resumes sending.
    QObject::connect(channel.get(), &fv::RtcDataChannel::bufferedAmountLow, channel.get(), fill);
    const qint64 startUs = nowUs();
    fill();
    if (!spinUntil([&] { return peer.doneUs != 0; }, 180000)) {
        std::fprintf(stderr, "engine: the receiver did not get everything\n");
        return 0;
    }
    // The start is from this process and the end from the receiver, which is valid because both
    // read one monotonic clock.
    return mbits(total, peer.doneUs - startUs);
}

// ------------------------------------------------------------------ the two processes

// Starts this program as the receiver and runs `send` against it.
double withReceiver(const char* self, const char* mode, qint64 total,
                    const std::function<double(int childIn, int childOut)>& send)
{
    // In each pair, index 0 is the end to read from and index 1 the end to write to.
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return 0;
    // Built before the fork: the process has several threads, and until exec the child should not
    // allocate memory.
    const std::string bytes = std::to_string(total);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        // The copies on standard input and output remain. A write end of its own input left open
        // in the child would keep it from ever seeing end of file.
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            close(fd);
        // Starts the program afresh instead of going on in the fork, where GStreamer's threads no
        // longer exist. 127 is the customary code for a failed exec.
        execl(self, self, "--receive", mode, bytes.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent gives up the child's ends, so that each pipe reports end of file when its one
    // real writer is gone.
    close(toChild[0]);
    close(fromChild[1]);
    const double result = pid > 0 ? send(toChild[1], fromChild[0]) : 0.0;
    // Ends the child's input, and with it its reader thread.
    close(toChild[1]);
    if (pid > 0) {
        int status = 0;
        // Gives the child up to 50 * 100 ms, about five seconds, to leave by itself.
        for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // If the loop has already collected the child, waitpid returns -1 here and not 0, so no
        // signal goes to a process id that is no longer ours.
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGTERM);
            // Collects the terminated child, so that rounds do not pile up zombies.
            waitpid(pid, &status, 0);
        }
    }
    // Closed after the child has ended, so its last lines do not meet a pipe without a reader.
    close(fromChild[0]);
    return result;
}

// For an even count this is the upper of the middle two values; an empty list, from a side that
// was not run, gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    // The form withReceiver() starts: the mode, then the bytes to expect. Standard output is the
    // signalling pipe in this case, so nothing else may be printed to it.
    if (argc == 4 && std::string(argv[1]) == "--receive") {
        const qint64 total = std::atoll(argv[3]);
        return std::string(argv[2]) == "raw" ? rawReceive(total) : engineReceive(total);
    }
    // Anything atoi cannot read counts as 0 and is raised to 1.
    const qint64 megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string mode = argc > 3 ? argv[3] : "both";
    const bool runRaw = mode != "engine";
    const bool runEngine = mode != "raw";
    const bool withVideo = argc > 4 && std::string(argv[4]) == "video";
    const qint64 total = megabytes * 1024 * 1024;
    std::vector<double> raw;
    std::vector<double> engine;
    for (int round = 0; round < rounds; ++round) {
        // Each run has a child of its own, so no connection state carries over from one round to
        // the next.
        if (runRaw)
            raw.push_back(
                withReceiver(argv[0], "raw", total, [&](int in, int out) { return rawSend(total, in, out); }));
        if (runEngine)
            engine.push_back(withReceiver(argv[0], "engine", total,
                                          [&](int in, int out) { return engineSend(total, in, out, withVideo); }));
        std::printf("round %d: raw webrtcbin %.0f Mbit/s, engine %.0f Mbit/s\n", round + 1, runRaw ? raw.back() : 0.0,
                    runEngine ? engine.back() : 0.0);
        std::fflush(stdout);
    }
    const double r = median(raw);
    const double e = median(engine);
    std::printf("data channel in two processes, %lld KiB messages, %lld MiB a run, median of %d%s:\n",
                static_cast<long long>(kMessageBytes / 1024), static_cast<long long>(megabytes), rounds,
                withVideo ? ", the engine's receiver taking video" : "");
    std::printf("  raw webrtcbin  %8.0f Mbit/s\n", r);
    std::printf("  engine         %8.0f Mbit/s\n", e);
    std::printf("  engine / raw   %8.2f   (goal: >= 0.90)\n", r > 0 ? e / r : 0.0);
    // Success needs both sides: 1000 raw and 920 engine give 0.92 and exit code 0. With one side
    // switched off its median is 0 and the code is 1.
    return r > 0 && e / r >= 0.9 ? 0 : 1;
}
