// Data-channel throughput on loopback with 16 KiB binary messages: our engine (two peer
// connections of this process, every event passed to the App's thread) against raw webrtcbin
// (two bare pipelines driven from GStreamer's own threads) in the same run. Both sides keep
// the same amount queued: send while bufferedAmount is under the high mark, resume on the
// low-threshold event.
//
//   bench-datachannel-throughput [megabytes per run = 64] [rounds = 3] [both|raw|engine]
#include "engine_pair.h"

#include "media/rtc_data_channel.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A run of 64 MiB is 4096 messages; the high mark equals 64 of them and the low mark 16.
constexpr qint64 kMessageBytes = 16 * 1024;
constexpr quint64 kHighMark = 1024 * 1024; // more in flight (4 or 16 MiB) made no difference
constexpr quint64 kLowMark = 256 * 1024;

qint64 nowUs()
{
    return g_get_monotonic_time();
}

// Bits per microsecond are the same as megabits per second: 64 MiB in 1,000,000 us gives 67108864
// * 8 / 1000000, about 537. An empty or negative interval gives 0.
double mbits(qint64 bytes, qint64 us)
{
    return us > 0 ? double(bytes) * 8.0 / double(us) : 0.0;
}

// ------------------------------------------------------------------ our engine

double engineRun(qint64 total)
{
    // One complete run with a fresh pair; each failure returns 0, which then counts as a result in
    // the median.
    fvbench::EnginePair pair;
    fv::RtcDataChannelInit init;
    init.protocol = QStringLiteral("sctp");
    // Created before negotiate() so that the first offer already describes the data channel.
    auto sending = pair.offerer().createDataChannel(QStringLiteral("bench"), init);
    std::shared_ptr<fv::RtcDataChannel> receiving;
    qint64 received = 0;
    qint64 endUs = 0;
    QObject::connect(&pair.answerer(), &fv::RtcPeerConnection::dataChannel, &pair.answerer(),
                     [&](const std::shared_ptr<fv::RtcDataChannel>& c) {
                         // Keeps the receiving channel alive for the run, and tells the wait below
                         // that the answerer has it.
                         receiving = c;
                         QObject::connect(c.get(), &fv::RtcDataChannel::message, c.get(),
                                          [&](const fv::RtcDataChannelMessage& m) {
                                              received += m.data.size();
                                              // Stamped only on the message that first reaches the
                                              // total, so the time is that of arrival and not of
                                              // the next poll in spinUntil.
                                              if (received >= total && !endUs)
                                                  endUs = nowUs();
                                          });
                     });
    if (!pair.negotiate())
        return 0;
    // Both ends are needed: the sender's channel must be open and the answerer must have been
    // given its own.
    if (!fvbench::spinUntil([&] { return sending->readyState() == fv::RtcDataChannelState::Open && receiving; },
                            20000)) {
        std::fprintf(stderr, "engine: the channel did not open\n");
        return 0;
    }
    const QByteArray chunk(kMessageBytes, '\x5a');
    qint64 sent = 0;
    // Tops up the queue and returns, leaving the rest to the next low event. The mark is tested
    // before each send, so the queue can pass it by less than one message. If the amount counts
    // payload alone, a refill from 256 KiB takes 48 messages to reach 1 MiB.
    auto fill = [&] {
        while (sent < total && sending->bufferedAmount() < kHighMark) {
            sending->send(chunk);
            sent += chunk.size();
        }
    };
    // Threshold and handler are in place before the first fill; a low event that came earlier
    // would be missed, and nothing else restarts the sending.
    sending->setBufferedAmountLowThreshold(kLowMark);
    QObject::connect(sending.get(), &fv::RtcDataChannel::bufferedAmountLow, sending.get(), fill);
    const qint64 startUs = nowUs();
    fill();
    if (!fvbench::spinUntil([&] { return endUs != 0; }, 120000)) {
        std::fprintf(stderr, "engine: only %lld of %lld bytes arrived\n", static_cast<long long>(received),
                     static_cast<long long>(total));
        return 0;
    }
    return mbits(total, endUs - startUs);
}

// ------------------------------------------------------------------ raw webrtcbin

struct RawPeer {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
};

// State shared by the benchmark's thread and GStreamer's callbacks. The mutex covers the flags,
// the candidate queues and endUs, and changed is notified after an update the main thread may be
// waiting for. Index 0 is the offering side, index 1 the answering one.
struct RawRun {
    RawPeer peers[2];
    std::mutex mutex;
    std::condition_variable changed;
    bool remoteSet[2] = {false, false};
    // Candidates for a peer that has no remote description yet; remoteReady() delivers them.
    std::vector<std::pair<guint, std::string>> pendingFor[2];
    GstWebRTCDataChannel* sending = nullptr;
    GstWebRTCDataChannel* receiving = nullptr;
    bool open = false;
    bool low = false;
    // Atomic because the message handler adds to it without taking the mutex, which it needs only
    // at the end.
    std::atomic<qint64> received{0};
    qint64 total = 0;
    qint64 endUs = 0;
};

// User data of the candidate handler: the run and the index of the peer that is to get the
// candidate. It must outlive the signal connection.
struct CandidateRoute {
    RawRun* run;
    int to;
};

RawPeer makeRawPeer()
{
    RawPeer peer;
    peer.pipeline = gst_pipeline_new(nullptr);
    peer.webrtc = gst_element_factory_make("webrtcbin", nullptr);
    gst_bin_add(GST_BIN(peer.pipeline), peer.webrtc);
    g_object_set(peer.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GObject* ice = nullptr;
    // g_object_get returns new references to the agent objects, so both are released below.
    g_object_get(peer.webrtc, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    NiceAddress address;
    nice_address_init(&address);
    nice_address_set_from_string(&address, "127.0.0.1");
    // With an address given by hand, libnice gathers on that one alone and not on each interface,
    // which keeps the traffic on loopback. It has to be set before gathering starts.
    nice_agent_add_local_address(agent, &address);
    g_object_unref(agent);
    g_object_unref(ice);
    gst_element_set_state(peer.pipeline, GST_STATE_PLAYING);
    return peer;
}

// Turns a promise-based webrtcbin action into a blocking call. The reply belongs to the promise,
// so a copy is returned, which the caller frees; it is null when there was no reply.
GstStructure* waitPromise(const std::function<void(GstPromise*)>& start)
{
    GstPromise* promise = gst_promise_new();
    start(promise);
    gst_promise_wait(promise);
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstStructure* copy = reply ? gst_structure_copy(reply) : nullptr;
    gst_promise_unref(promise);
    return copy;
}

// Creates an offer or an answer, where field names the entry of the reply that holds it. The
// caller owns the result, which stays null if the reply lacks that entry.
GstWebRTCSessionDescription* describe(GstElement* webrtc, const char* action, const char* field)
{
    GstStructure* reply = waitPromise([&](GstPromise* p) { g_signal_emit_by_name(webrtc, action, nullptr, p); });
    GstWebRTCSessionDescription* description = nullptr;
    if (reply) {
        gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
        gst_structure_free(reply);
    }
    return description;
}

// Returns once webrtcbin has answered the promise, so the negotiation steps in rawRun() cannot
// overtake each other. The description stays the caller's.
void apply(GstElement* webrtc, const char* action, GstWebRTCSessionDescription* description)
{
    GstStructure* reply = waitPromise([&](GstPromise* p) { g_signal_emit_by_name(webrtc, action, description, p); });
    if (reply)
        gst_structure_free(reply);
}

void remoteReady(RawRun& run, int side)
{
    std::vector<std::pair<guint, std::string>> pending;
    {
        // Setting the flag and taking the queue under one lock leaves no gap: a candidate is
        // either in the queue taken here or its handler sees the flag and delivers it directly.
        std::lock_guard lock(run.mutex);
        run.remoteSet[side] = true;
        pending.swap(run.pendingFor[side]);
    }
    // Emitted without the lock, since webrtcbin may call handlers that take the same mutex.
    for (const auto& [mline, candidate] : pending)
        g_signal_emit_by_name(run.peers[side].webrtc, "add-ice-candidate", mline, candidate.c_str());
}

double rawRun(qint64 total)
{
    RawRun run;
    run.total = total;
    run.peers[0] = makeRawPeer();
    run.peers[1] = makeRawPeer();
    // Crosses the two sides: candidates of peer 0 go to peer 1 and the other way round.
    CandidateRoute routes[2] = {{&run, 1}, {&run, 0}};
    // Connected before a local description is set, because that is what starts gathering, and
    // candidates can come from then on.
    for (int side = 0; side < 2; ++side)
        g_signal_connect(run.peers[side].webrtc, "on-ice-candidate",
                         G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                             auto* route = static_cast<CandidateRoute*>(data);
                             RawRun& r = *route->run;
                             {
                                 std::lock_guard lock(r.mutex);
                                 if (!r.remoteSet[route->to]) {
                                     r.pendingFor[route->to].emplace_back(mline, candidate);
                                     return;
                                 }
                             }
                             g_signal_emit_by_name(r.peers[route->to].webrtc, "add-ice-candidate", mline, candidate);
                         }),
                         &routes[side]);
    g_signal_connect(run.peers[1].webrtc, "on-data-channel",
                     G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
                         auto& r = *static_cast<RawRun*>(data);
                         g_signal_connect(channel, "on-message-data",
                                          G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
                                              auto& r = *static_cast<RawRun*>(data);
                                              // The atomic addition returns the new sum, so the
                                              // comparison uses the total as of this very message.
                                              const qint64 now = r.received += qint64(g_bytes_get_size(bytes));
                                              if (now >= r.total) {
                                                  std::lock_guard lock(r.mutex);
                                                  // Later messages must not move the end time.
                                                  if (!r.endUs)
                                                      r.endUs = nowUs();
                                                  r.changed.notify_all();
                                              }
                                          }),
                                          &r);
                         // Taken after the message handler is connected, so once the main thread
                         // sees receiving, messages are already being counted.
                         std::lock_guard lock(r.mutex);
                         // The signal only lends the channel; this reference is given back at the
                         // end of rawRun().
                         r.receiving = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
                         r.changed.notify_all();
                     }),
                     &run);

    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, "protocol", G_TYPE_STRING,
                                              "sctp", nullptr);
    // Created before the offer, so that the offer has a section for data. The call returns a
    // reference in run.sending.
    g_signal_emit_by_name(run.peers[0].webrtc, "create-data-channel", "bench", options, &run.sending);
    gst_structure_free(options);
    g_object_set(run.sending, "buffered-amount-low-threshold", guint64(kLowMark), nullptr);
    g_signal_connect(run.sending, "on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
                         auto& r = *static_cast<RawRun*>(data);
                         std::lock_guard lock(r.mutex);
                         r.open = true;
                         r.changed.notify_all();
                     }),
                     &run);
    g_signal_connect(run.sending, "on-buffered-amount-low", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
                         auto& r = *static_cast<RawRun*>(data);
                         std::lock_guard lock(r.mutex);
                         r.low = true;
                         r.changed.notify_all();
                     }),
                     &run);

    // The usual exchange: the offer is local to peer 0 and remote to peer 1, the answer the
    // reverse. Each side's held candidates are released as soon as its remote description is set.
    GstWebRTCSessionDescription* offer = describe(run.peers[0].webrtc, "create-offer", "offer");
    apply(run.peers[0].webrtc, "set-local-description", offer);
    apply(run.peers[1].webrtc, "set-remote-description", offer);
    remoteReady(run, 1);
    GstWebRTCSessionDescription* answer = describe(run.peers[1].webrtc, "create-answer", "answer");
    apply(run.peers[1].webrtc, "set-local-description", answer);
    apply(run.peers[0].webrtc, "set-remote-description", answer);
    remoteReady(run, 0);
    gst_webrtc_session_description_free(offer);
    gst_webrtc_session_description_free(answer);

    double result = 0;
    {
        std::unique_lock lock(run.mutex);
        // The lock is released while waiting, so the handlers can set open and receiving.
        if (!run.changed.wait_for(lock, std::chrono::seconds(20), [&] { return run.open && run.receiving; }))
            std::fprintf(stderr, "raw: the channel did not open\n");
    }
    if (run.open && run.receiving) {
        // One buffer serves for each send: GBytes is immutable and reference counted. It is
        // therefore filled before the first use.
        GBytes* chunk = g_bytes_new_take(g_malloc(kMessageBytes), kMessageBytes);
        memset(const_cast<void*>(g_bytes_get_data(chunk, nullptr)), 0x5a, kMessageBytes);
        const qint64 startUs = nowUs();
        qint64 sent = 0;
        while (sent < total) {
            guint64 buffered = 0;
            g_object_get(run.sending, "buffered-amount", &buffered, nullptr);
            if (buffered >= kHighMark) {
                std::unique_lock lock(run.mutex);
                // The limit of 100 ms makes the loop read the real amount again even if no event
                // is seen. A flag left over from an earlier event costs only one extra turn.
                run.changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return run.low; });
                run.low = false;
                continue;
            }
            gst_webrtc_data_channel_send_data_full(run.sending, chunk, nullptr);
            sent += kMessageBytes;
        }
        g_bytes_unref(chunk);
        std::unique_lock lock(run.mutex);
        if (run.changed.wait_for(lock, std::chrono::seconds(120), [&] { return run.endUs != 0; }))
            result = mbits(total, run.endUs - startUs);
        else
            std::fprintf(stderr, "raw: only %lld of %lld bytes arrived\n", static_cast<long long>(run.received.load()),
                         static_cast<long long>(total));
    }
    for (auto& peer : run.peers) {
        // The pipelines are stopped first, as their threads use run and routes, which are locals
        // of this function.
        gst_element_set_state(peer.pipeline, GST_STATE_NULL);
        // Finds the candidate handler by its data pointer; the pointer difference is the index of
        // the peer, 0 or 1.
        g_signal_handlers_disconnect_matched(peer.webrtc, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             &routes[&peer - run.peers]);
    }
    if (run.receiving)
        gst_object_unref(run.receiving);
    if (run.sending)
        gst_object_unref(run.sending);
    // The bin owns its webrtcbin, so this reference is the only one to drop.
    for (auto& peer : run.peers)
        gst_object_unref(peer.pipeline);
    return result;
}

// Takes a copy to sort. With an even count it returns the upper of the middle two: 400, 420, 450
// and 500 give 450.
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
    // Text that is not a number becomes 0 in atoi and is raised to 1.
    const qint64 megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const qint64 total = megabytes * 1024 * 1024;
    const std::string mode = argc > 3 ? argv[3] : "both";
    std::vector<double> raw;
    std::vector<double> engine;
    // Alternate so that both see the same machine load.
    for (int round = 0; round < rounds; ++round) {
        // A side that is switched off still adds 0.0, so raw.back() and engine.back() below have a
        // value.
        raw.push_back(mode != "engine" ? rawRun(total) : 0.0);
        engine.push_back(mode != "raw" ? engineRun(total) : 0.0);
        std::printf("round %d: raw webrtcbin %.0f Mbit/s, engine %.0f Mbit/s\n", round + 1, raw.back(), engine.back());
        std::fflush(stdout);
    }
    const double r = median(raw);
    const double e = median(engine);
    std::printf("data channel, %lld KiB messages, %lld MiB a run, median of %d:\n",
                static_cast<long long>(kMessageBytes / 1024), static_cast<long long>(megabytes), rounds);
    std::printf("  raw webrtcbin  %8.0f Mbit/s\n", r);
    std::printf("  engine         %8.0f Mbit/s\n", e);
    std::printf("  engine / raw   %8.2f   (goal: >= 400 Mbit/s and >= 0.90)\n", r > 0 ? e / r : 0.0);
    // Exit code 0 needs both goals: 500 raw and 460 engine pass at 0.92, while 390 engine fails
    // whatever the ratio. A side that was not run counts as 0, so single-side modes exit with 1.
    return e >= 400 && r > 0 && e / r >= 0.9 ? 0 : 1;
}
