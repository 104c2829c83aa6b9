// Capture-to-render latency of 1920x1080 frames at 30 fps through our engine: frames enter a
// LocalVideoTrack from a capture thread, go through the sender's encoder bin, over loopback to
// the other peer connection, through its decoder, and are timed in the remote track's
// frameReady handler on the App's thread. Every frame carries its number in blocks of black
// and white so that the rendered picture names the frame it came from.
//
//   bench-video-latency [seconds measured = 20]
#include "engine_pair.h"

#include "media/media_stream.h"
#include "media/rtc_stats.h"

#include <glib.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
// A run pushes up to 900 frames plus 30 for each second measured, so 16 bits (up to 65535) keep
// the numbers distinct for up to 2154 measured seconds (65520 frames).
constexpr int kBits = 16;  // frame number bits, each also sent inverted as a check
// The 32 blocks lie in one row from x = 20 to 1300 and y = 20 to 60, inside the picture and above
// the moving window, which starts at y = 300 and so never paints over them.
constexpr int kBlock = 40; // a bit's block, in pixels
// Warm-up allowance of 900 frames, 30 s at this rate. With the measured frames it sizes the
// per-frame tables and bounds the capture loop.
constexpr int kMaxWarmupFrames = 30 * kFps;
constexpr qint64 kSettleUs = 1000000;

// Microseconds of the monotonic clock. Capture and render times both come from it, so they can be
// subtracted across threads and a change of wall time does not disturb them.
qint64 nowUs()
{
    return g_get_monotonic_time();
}

// A desktop-like picture: flat panels, fine detail that stands for text, and a window that
// moves across it by 8 pixels a frame.
class Picture {
public:
    Picture() : m_base(qsizetype(kWidth) * kHeight * 4, char(0))
    {
        // The seed is fixed, so every run encodes the same picture and results stay comparable.
        quint32 seed = 12345;
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uchar* p = reinterpret_cast<uchar*>(m_base.data()) + (qsizetype(y) * kWidth + x) * 4;
                // The generator advances only inside the text areas, because && stops early
                // elsewhere. Its top four bits give 0 to 15, so about 6 of 16 pixels there turn
                // dark.
                const bool text = (y / 20) % 3 == 1 && (x / 300) % 2 == 0 && (next() >> 28) < 6;
                const uchar shade = text ? 30 : uchar(200 + (x / 240) * 5);
                p[0] = shade;
                p[1] = shade;
                p[2] = uchar(shade - (x / 300) * 8);
                p[3] = 0;
            }
    }

    fv::VideoFrame frame(int number) const
    {
        fv::VideoFrame frame;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.stride = kWidth * 4;
        // QByteArray shares its bytes until written to; the non-const data() below detaches this
        // frame's copy, so m_base stays unchanged for the next frame.
        frame.data = m_base;
        uchar* pixels = reinterpret_cast<uchar*>(frame.data.data());
        // Runs from 0 to 1272 in steps of 8 and starts again after 160 frames; the largest value
        // plus the window's 640 pixels still fits into the width of 1920.
        const int windowX = (number * 8) % (kWidth - 640);
        for (int y = 300; y < 700; ++y)
            for (int x = windowX; x < windowX + 640; ++x) {
                uchar* p = pixels + (qsizetype(y) * kWidth + x) * 4;
                const bool edge = y < 330 || x < windowX + 4 || x >= windowX + 636;
                p[0] = edge ? 160 : uchar((x - windowX + y) & 0xff);
                p[1] = edge ? 90 : uchar((y * 3) & 0xff);
                p[2] = edge ? 40 : uchar(255 - ((x - windowX) & 0xff));
            }
        for (int bit = 0; bit < 2 * kBits; ++bit) {
            // The lowest bit comes first, then the inverted copies. For number 5, blocks 0 and 2
            // of the first 16 are white, and blocks 16 and 18 of the second 16 are black.
            const bool one = bit < kBits ? (number >> bit) & 1 : !((number >> (bit - kBits)) & 1);
            const int x0 = 20 + bit * kBlock;
            for (int y = 20; y < 20 + kBlock; ++y)
                std::memset(pixels + (qsizetype(y) * kWidth + x0) * 4, one ? 255 : 0, size_t(kBlock) * 4);
        }
        // Stamped after the drawing, so the cost of making the picture is not counted as latency.
        frame.timestampUs = nowUs();
        return frame;
    }

    // The frame number a rendered picture carries, or -1 when the blocks cannot be read.
    static int numberOf(const fv::VideoFrame& frame)
    {
        if (frame.width != kWidth || frame.height != kHeight)
            return -1;
        int number = 0;
        for (int bit = 0; bit < 2 * kBits; ++bit) {
            const int cx = 20 + bit * kBlock + kBlock / 2;
            const int cy = 20 + kBlock / 2;
            int sum = 0;
            // Averages one colour byte over 8 x 8 pixels at the block's centre, 16 pixels away
            // from the block's edges, where lossy coding blurs black into white.
            for (int dy = -4; dy < 4; ++dy)
                for (int dx = -4; dx < 4; ++dx)
                    sum += uchar(frame.data[qsizetype(cy + dy) * frame.stride + (cx + dx) * 4 + 1]);
            const bool one = sum / 64 > 128;
            // The plain bits are complete before the first inverted one is compared. An all-black
            // area reads as number 0, then block 16 equals bit 0 instead of its opposite, and the
            // picture is rejected.
            if (bit < kBits)
                number |= int(one) << bit;
            else if (one == bool((number >> (bit - kBits)) & 1))
                return -1;
        }
        return number;
    }

private:
    QByteArray m_base;
};

std::string loadAverage()
{
    std::string text;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char buffer[64] = {};
        if (std::fgets(buffer, sizeof buffer, f))
            text = std::string(buffer).substr(0, std::string(buffer).find(' '));
        std::fclose(f);
    }
    return text;
}

// Takes the list by value because it sorts it. The rank is rounded to the nearest index: with 600
// values, p = 0.99 gives 593.51, so index 593. An empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 in atoi and is raised to 1 second.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int measured = seconds * kFps;
    const int total = kMaxWarmupFrames + measured;

    fvbench::EnginePair pair;
    fv::RtcPeerConnection& controller = pair.offerer();
    fv::RtcPeerConnection& host = pair.answerer();
    auto track = std::make_shared<fv::LocalVideoTrack>(QStringLiteral("screen-track"));
    auto stream = std::make_shared<fv::MediaStream>(QStringLiteral("screen"));
    stream->addTrack(track);
    auto sender = host.addTrack(track, {stream});
    controller.addTransceiver(fv::MediaKind::Video, {fv::RtcRtpTransceiverDirection::RecvOnly, {}});

    // Both tables are indexed by frame number; numbers start at 1, so slot 0 stays unused. The
    // capture thread writes sentAt, while renderedAt is filled by the frame handler, where 0 means
    // not rendered.
    std::vector<std::atomic<qint64>> sentAt(size_t(total) + 1);
    std::vector<qint64> renderedAt(size_t(total) + 1, 0);
    std::shared_ptr<fv::VideoTrack> remote;
    int unreadable = 0;
    int lastNumber = -1;
    int outOfOrder = 0;
    std::atomic<qint64> firstRenderUs{0};
    // Connected before negotiate(), so a track announced during the negotiation is not missed; the
    // check after it relies on remote being set by then.
    QObject::connect(&controller, &fv::RtcPeerConnection::track, &controller, [&](const fv::RtcTrackEvent& event) {
        remote = std::dynamic_pointer_cast<fv::VideoTrack>(event.track);
        if (!remote)
            return;
        QObject::connect(remote.get(), &fv::VideoTrack::frameReady, remote.get(), [&](const fv::VideoFrame& frame) {
            // The time is taken before the blocks are read, which keeps the reading out of the
            // latency.
            const qint64 now = nowUs();
            const int number = Picture::numberOf(frame);
            // A misread number could exceed the tables, so this check must come before any
            // indexing.
            if (number < 0 || number > total) {
                ++unreadable;
                return;
            }
            // Compared with the highest number so far: the order 5, 8, 6, 7 counts two frames out
            // of order. A repeated number is not counted, and only its first rendering is timed.
            if (number < lastNumber)
                ++outOfOrder;
            lastNumber = std::max(lastNumber, number);
            if (!renderedAt[size_t(number)])
                renderedAt[size_t(number)] = now;
            if (!firstRenderUs.load())
                firstRenderUs = now;
        });
    });
    if (!pair.negotiate() || !remote
        || !fvbench::spinUntil([&] { return controller.connectionState() == fv::RtcPeerConnectionState::Connected; },
                               20000)) {
        std::fprintf(stderr, "the connection did not come up\n");
        return 2;
    }

    // The first picture takes a while (DTLS, a key frame) and what was held meanwhile drains
    // fast: measure from the first frame captured a second after the first one was rendered.
    const Picture picture;
    // These are shared with the capture thread, which holds them by reference, so it must be
    // joined before they go out of scope. In measureFrom, 0 means that measuring has not begun.
    std::atomic<bool> stop{false};
    std::atomic<int> measureFrom{0};
    std::atomic<bool> finished{false};
    std::thread capture([&] {
        const auto period = std::chrono::microseconds(1000000 / kFps);
        auto due = std::chrono::steady_clock::now();
        for (int number = 1; !stop.load() && number <= total; ++number) {
            std::this_thread::sleep_until(due);
            // A capture held up skips the frames it missed, as a timer-driven capture does,
            // instead of pushing them all at once.
            const auto now = std::chrono::steady_clock::now();
            // With a period of 33.3 ms, a wake-up 5 ms late keeps the original rhythm, while one
            // 50 ms late restarts it from now.
            due = now - due > period ? now + period : due + period;
            fv::VideoFrame frame = picture.frame(number);
            const qint64 first = firstRenderUs.load();
            if (!measureFrom.load() && first && frame.timestampUs >= first + kSettleUs)
                measureFrom = number;
            sentAt[size_t(number)] = frame.timestampUs;
            track->pushFrame(frame);
            // The measured range includes its first frame: starting at 100 with 600 frames, the
            // last one pushed is 699.
            if (measureFrom.load() && number >= measureFrom.load() + measured - 1)
                break;
        }
        finished = true;
    });

    // The main thread has to keep its event loop turning here, since the frame handler runs on it.
    // The limit is the longest possible capture plus 10 s, which is 60 s for the default run.
    fvbench::spinUntil([&] { return finished.load(); }, (total / kFps + 10) * 1000);
    // Let the last frames arrive.
    fvbench::spinUntil([] { return false; }, 500);
    stop = true;
    capture.join();
    const int from = measureFrom.load();
    if (!from) {
        std::fprintf(stderr, "no picture arrived\n");
        return 2;
    }

    std::vector<double> latencies;
    int dropped = 0;
    // A frame without a render time counts as dropped and adds no latency, so the percentiles
    // describe only the frames that arrived.
    for (int n = from; n < from + measured; ++n) {
        if (!renderedAt[size_t(n)]) {
            ++dropped;
            continue;
        }
        latencies.push_back(double(renderedAt[size_t(n)] - sentAt[size_t(n)].load()) / 1000.0);
    }
    int firstRendered = 1;
    while (firstRendered < from && !renderedAt[size_t(firstRendered)])
        ++firstRendered;

    // Lists the warm-up frames too; -1.0 marks a frame that was never rendered.
    if (qEnvironmentVariableIsSet("FV_BENCH_TRACE"))
        for (int n = 1; n < from + measured; ++n)
            std::printf("frame %d: %.1f ms\n", n,
                        renderedAt[size_t(n)] ? double(renderedAt[size_t(n)] - sentAt[size_t(n)].load()) / 1000.0
                                              : -1.0);

    fv::RtcStatsReport stats;
    fv::RtcStatsReport received;
    bool haveStats = false;
    // The lambda outlives its coroutine: the coroutine reaches its captures through it.
    auto readStats = [&]() -> QCoro::Task<void> {
        auto sent = host.getStats();
        stats = co_await std::move(sent);
        auto got = controller.getStats();
        received = co_await std::move(got);
        // Set last, so the wait below ends early only once both reports are in. After a timeout,
        // the figures from a report that did not arrive stay at 0 or are left out.
        haveStats = true;
    };
    auto statsTask = readStats();
    fvbench::spinUntil([&] { return haveStats; }, 5000);
    quint64 encoderDropped = 0;
    quint64 encoded = 0;
    for (const auto* out : stats.ofType(QStringLiteral("outbound-rtp")))
        if (out->value("kind", std::string()) == "video") {
            encoderDropped = out->value("framesDropped", 0ull);
            encoded = out->value("framesEncoded", 0ull);
        }
    std::string inbound;
    for (const auto* in : received.ofType(QStringLiteral("inbound-rtp")))
        if (in->value("kind", std::string()) == "video")
            for (const char* name : {"packetsReceived", "packetsLost", "pliCount", "nackCount", "firCount"})
                if (in->contains(name))
                    inbound += std::string(" ") + name + "=" + in->at(name).dump();

    std::printf("capture-to-render, %dx%d at %d fps, load %s\n", kWidth, kHeight, kFps, loadAverage().c_str());
    // The second figure includes the start-up wait since frame 1 was captured; the third is the
    // latency of the first rendered frame alone.
    std::printf("  first picture: frame %d, %.0f ms after the first capture, %.0f ms late\n", firstRendered,
                double(firstRenderUs.load() - sentAt[1].load()) / 1000.0,
                double(renderedAt[size_t(firstRendered)] - sentAt[size_t(firstRendered)].load()) / 1000.0);
    std::printf("  %d frames measured from frame %d:\n", measured, from);
    std::printf("  median   %7.1f ms   (goal < 50)\n", percentile(latencies, 0.5));
    std::printf("  p99      %7.1f ms   (goal < 100)\n", percentile(latencies, 0.99));
    std::printf("  max      %7.1f ms\n", percentile(latencies, 1.0));
    std::printf("  dropped  %7d        (goal 0)   encoder: %llu dropped of %llu encoded; superseded before the App: "
                "%llu; unreadable: %d; "
                "out of order: %d\n",
                dropped, static_cast<unsigned long long>(encoderDropped), static_cast<unsigned long long>(encoded),
                static_cast<unsigned long long>(remote->framesSuperseded()), unreadable, outOfOrder);
    std::printf("  received:%s\n", inbound.c_str());
    (void)sender;
    // An empty list has percentiles of 0 and would meet both limits; the test for no dropped
    // frames is what makes such a run fail. The exit code is 0 for goals met and 1 for missed,
    // while 2 above means nothing could be measured.
    const bool met = percentile(latencies, 0.5) < 50 && percentile(latencies, 0.99) < 100 && dropped == 0;
    return met ? 0 : 1;
}
