// Host CPU of the sending chain (X11 capture into the VP8 encoder bin, RTP packets into a
// fakesink) at 1920x1080 and 30 frames a second, on a private Xvfb, in one run:
//   still        nothing changes on the screen (damage reports: keep-alive frames only)
//   still-every  the same screen grabbed and encoded on every tick (no damage skip)
//   motion       a large window redrawn at a new place every frame
// Prints, for each, the process CPU in % of one core, frames delivered and encoded, and the
// RTP bit rate, then the still/motion ratio. Usage: bench-shell-still-screen [seconds, default 6]
// Large blocks come in huge pages as in the app (GLIBC_TUNABLES=glibc.malloc.hugetlb=0: without).
#include "capture/x11_screen_capturer.h"
#include "media/gst_support.h"
#include "media/video_encoder_bin.h"
#include "platform/memory.h"
#include "x11_test_client.h"
#include "xvfb_server.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Figures {
    double cpuPercent = 0;
    double framesDelivered = 0; // a second
    double framesEncoded = 0;   // a second
    double mbitPerSecond = 0;
};

GstPadProbeReturn countBytes(GstPad*, GstPadProbeInfo* info, gpointer counter)
{
    auto* total = static_cast<std::atomic<quint64>*>(counter);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            total->fetch_add(gst_buffer_get_size(gst_buffer_list_get(list, i)));
    } else if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        total->fetch_add(gst_buffer_get_size(buffer));
    }
    return GST_PAD_PROBE_OK;
}

// Redraws a 1600x900 window at a new place and colour every frame until `stop`.
void drawMotion(const QString& display, const std::atomic<bool>& stop)
{
    fvtest::X11TestClient client(display);
    unsigned long shown = 0;
    for (int n = 0; !stop.load(); ++n) {
        const unsigned long next = client.createWindow(QRect(40 + (n % 8) * 30, 40 + (n % 5) * 25, 1600, 900),
                                                       n % 2 ? 0x3060a0 : 0xe0c040);
        if (shown)
            client.destroyWindow(shown);
        shown = next;
        client.sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    if (shown)
        client.destroyWindow(shown);
    client.sync();
}

Figures measure(const QString& display, std::chrono::milliseconds keepAlive, bool motion, double seconds)
{
    auto encoder = std::make_shared<fv::VideoEncoderBin>();
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), encoder->bin(), sink, nullptr);
    GstPad* out = encoder->srcPad();
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(out, in);
    std::atomic<quint64> bytes{0};
    gst_pad_add_probe(in, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), countBytes,
                      &bytes, nullptr);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    std::atomic<bool> stopMotion{false};
    std::thread mover;
    if (motion)
        mover = std::thread(drawMotion, display, std::cref(stopMotion));

    Figures figures;
    {
        fv::X11ScreenCapturer capturer(encoder, display);
        capturer.setKeepAliveInterval(keepAlive);
        capturer.start(30, std::nullopt, nullptr);
        // Warm up: the encoder started and the first key frame made.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const quint64 delivered0 = capturer.framesDelivered();
        const quint64 encoded0 = encoder->stats().framesEncoded;
        const quint64 bytes0 = bytes.load();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        figures.cpuPercent = 100.0 * (processCpuSeconds() - cpu0) / wall;
        figures.framesDelivered = double(capturer.framesDelivered() - delivered0) / wall;
        figures.framesEncoded = double(encoder->stats().framesEncoded - encoded0) / wall;
        figures.mbitPerSecond = double(bytes.load() - bytes0) * 8 / wall / 1e6;
    }
    stopMotion = true;
    if (mover.joinable())
        mover.join();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return figures;
}

void print(const char* name, const Figures& f)
{
    std::printf("%-12s cpu %6.1f %%  captured %5.1f fps  encoded %5.1f fps  %6.3f Mbit/s\n", name, f.cpuPercent,
                f.framesDelivered, f.framesEncoded, f.mbitPerSecond);
}

} // namespace

int main(int argc, char** argv)
{
    // As the app does (shell/main.cpp): large blocks in huge pages.
    fv::restartWithHugePages(argv);
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    fv::gst::ensureInitialized();
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 6.0;

    fvtest::XvfbServer server;
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // A desktop with something on it, and the pointer resting over it.
    fvtest::X11TestClient client(server.display());
    client.createWindow(QRect(100, 100, 900, 600), 0x3060a0);
    client.createWindow(QRect(700, 400, 900, 500), 0x40a060);
    client.warpPointer(800, 500);
    client.sync();

    const auto keepAlive = fv::X11ScreenCapturer::kKeepAliveInterval;
    const Figures still = measure(server.display(), keepAlive, false, seconds);
    const Figures every = measure(server.display(), std::chrono::milliseconds(0), false, seconds);
    const Figures motion = measure(server.display(), keepAlive, true, seconds);
    print("still", still);
    print("still-every", every);
    print("motion", motion);
    if (motion.cpuPercent > 0)
        std::printf(
            "\nstill/motion host CPU %.3f (goal <= 0.15), still-every/motion %.3f; idle %.3f Mbit/s (goal <= 0.1)\n",
            still.cpuPercent / motion.cpuPercent, every.cpuPercent / motion.cpuPercent, still.mbitPerSecond);
    return 0;
}
