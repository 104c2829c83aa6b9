// Bit rate of the sender's encoder at 1920x1080 for four kinds of screen content, against a
// plain `appsrc ! videoconvert ! vp8enc` with the same realtime settings and target in the same
// run. Frames are pushed in real time (30 a second) into both chains at once; the bytes out of
// each encoder are counted. The plain chain takes every frame, as `ximagesrc` does; ours takes
// what the X11 capture sends: a frame whenever the screen changed, and while it does not, one
// keep-alive frame a second (X11ScreenCapturer::kKeepAliveInterval).
//
//   bench-encoder-bitrate [seconds per content = 8] [level = 0]
//
// What to look for at level 0: a still screen well under 0.5 Mbit/s, office-like changes 1-3
// Mbit/s, full motion and full-screen scrolling text at most 6 Mbit/s where the plain chain
// overshoots its target several times over.
#include "media/gst_support.h"
#include "media/video_encoder_bin.h"
#include "session/quality_governor.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
// The capture's keep-alive interval, in frames (the capture library needs the app's widgets,
// which a benchmark of the encoder does not link).
constexpr int kKeepAliveFrames = kFps;

// Runs on the thread that pushes data through the pad, so the total is atomic. The caller passes
// the address of its own counter, which must outlive the pipeline's streaming. A list carries
// several buffers in one probe call, and their sizes are summed.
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

// Text-like rows of glyph blocks, drawn once; content kinds show parts of it.
struct Page {
    // Four bytes a pixel for 1920 x 3240 pixels, about 24.9 MB. This is declared before height and
    // so initialised first, which is why the constructor spells out kHeight * 3 instead of reading
    // height.
    QByteArray pixels;
    int height = kHeight * 3;
    Page() : pixels(qsizetype(kWidth) * 4 * kHeight * 3, char(0xff))
    {
        // The fixed seed gives the same page in each run, so results can be compared. Rows are 24
        // pixels apart with glyphs 14 high; the last of the 135 rows starts at 3216.
        std::mt19937 random(7);
        for (int line = 0; line * 24 + 20 < height; ++line)
            for (int x = 40; x < kWidth - 40;) {
                const int word = 10 + int(random() % 60);
                for (int y = line * 24 + 6; y < line * 24 + 20; ++y)
                    for (int dx = 0; dx < word && x + dx < kWidth - 40; ++dx)
                        if ((random() % 3) == 0) {
                            char* p = pixels.data() + (qsizetype(y) * kWidth + x + dx) * 4;
                            p[0] = p[1] = p[2] = char(20);
                        }
                x += word + 8;
            }
    }
};

// Builds frame n from the page and the frame number alone, keeping nothing from the frame before.
// A kind not named here, such as still, gets the top screen of the page unchanged.
fv::VideoFrame frameOf(const Page& page, const QString& kind, int n)
{
    fv::VideoFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.stride = kWidth * 4;
    if (kind == QLatin1String("scrolling text")) {
        // The window moves down 6 pixels a frame and jumps back to the top after 360 frames, as
        // 360 * 6 = 2160 is the height left below one screen. The modulo keeps the copied range
        // inside the page.
        const int top = (n * 6) % (page.height - kHeight);
        frame.data = page.pixels.mid(qsizetype(top) * frame.stride, qsizetype(kHeight) * frame.stride);
        return frame;
    }
    frame.data = page.pixels.left(qsizetype(kHeight) * frame.stride);
    if (kind == QLatin1String("office")) {
        // Typing: a line of text grows, a cursor blinks, a clock changes once a second.
        const int typed = (n * 9) % 1200;
        // The dot pattern depends on position alone, so dots already typed look the same in the
        // next frame and the line grows by 9 new columns. At frame 134 it restarts with 6 columns,
        // as 1206 % 1200 = 6.
        for (int y = 500; y < 514; ++y)
            for (int x = 200; x < 200 + typed; ++x)
                if (((x * 7 + y) % 5) < 2)
                    frame.data.data()[(qsizetype(y) * kWidth + x) * 4] = char(30);
        if ((n / 15) % 2)
            for (int y = 498; y < 516; ++y)
                for (int x = 200 + typed; x < 202 + typed; ++x)
                    std::memset(frame.data.data() + (qsizetype(y) * kWidth + x) * 4, 0, 4);
        // One channel steps by 40 each second: 0 for frames 0 to 29, 40 for frames 30 to 59. The
        // cast to char wraps it, so second 7 gives 280 - 256 = 24.
        for (int y = 1050; y < 1070; ++y)
            for (int x = 1800; x < 1880; ++x)
                frame.data.data()[(qsizetype(y) * kWidth + x) * 4 + 1] = char((n / 30) * 40);
    } else if (kind == QLatin1String("full motion")) {
        for (int y = 0; y < kHeight; ++y) {
            char* row = frame.data.data() + qsizetype(y) * frame.stride;
            for (int x = 0; x < kWidth; ++x) {
                // Eight bars of 240 pixels fill the width and move left 16 pixels a frame. Each
                // bit of the bar number holds one channel at 255: bar 5 saturates the first and
                // third, and the second shows a moving gradient.
                const int bar = ((x + n * 16) / 240) % 8;
                row[x * 4] = char((bar & 1) ? 255 : (x + y + n * 5) & 0xff);
                row[x * 4 + 1] = char((bar & 2) ? 255 : (y * 3 + n * 7) & 0xff);
                row[x * 4 + 2] = char((bar & 4) ? 255 : (x * 2 - n * 3) & 0xff);
            }
        }
    }
    return frame;
}

struct Plain {
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    std::atomic<quint64> bytes{0};

    Plain()
    {
        pipeline = gst_pipeline_new(nullptr);
        src = fv::gst::makeElement("appsrc");
        GstElement* convert = fv::gst::makeElement("videoconvert");
        GstElement* encoder = fv::gst::makeElement("vp8enc");
        GstElement* sink = fv::gst::makeElement("fakesink");
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, kWidth,
                                            "height", G_TYPE_INT, kHeight, "framerate", GST_TYPE_FRACTION, 30, 1,
                                            nullptr);
        // Buffers are stamped with the running time at which they arrive, so the spacing the
        // encoder sees comes from the sleep in main.
        g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
        // g_object_set reads its arguments by the property's own type, so deadline, a 64-bit
        // property, needs the gint64 cast and target-bitrate the int one.
        g_object_set(encoder, "deadline", gint64(1), "cpu-used", 8, "threads", 1, "lag-in-frames", 0,
                     "token-partitions", 2, "keyframe-max-dist", 300, "min-quantizer", 4, "max-quantizer", 56,
                     "undershoot", 95, "buffer-size", 1000, "buffer-initial-size", 500, "buffer-optimal-size", 600,
                     "target-bitrate", int(fv::VideoEncoderBin::defaultBitrate(kWidth, kHeight, 30)), nullptr);
        g_object_set(sink, "sync", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), src, convert, encoder, sink, nullptr);
        gst_element_link_many(src, convert, encoder, sink, nullptr);
        GstPad* out = gst_element_get_static_pad(encoder, "src");
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, countBytes, &bytes, nullptr);
        gst_object_unref(out);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~Plain()
    {
        // Stopping ends the streaming threads, so the probe can no longer touch bytes when the
        // members are destroyed.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    void push(const fv::VideoFrame& frame)
    {
        // The copy first shares the frame's bytes, then the non-const data() detaches it, so the
        // buffer gets about 8.3 MB of its own. The array is deleted when GStreamer frees the
        // memory, and appsrc takes over the buffer, so nothing is released here.
        auto* keep = new QByteArray(frame.data);
        GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, keep->data(), size_t(keep->size()), 0,
                                                        size_t(keep->size()), keep,
                                                        [](gpointer data) { delete static_cast<QByteArray*>(data); });
        gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    }
};

struct Ours {
    fv::VideoEncoderBin encoder;
    GstElement* pipeline = nullptr;
    std::atomic<quint64> bytes{0};

    explicit Ours(const fv::QualitySettings& settings)
    {
        pipeline = gst_pipeline_new(nullptr);
        GstElement* sink = fv::gst::makeElement("fakesink");
        g_object_set(sink, "sync", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), encoder.bin(), sink, nullptr);
        GstPad* out = encoder.srcPad();
        GstPad* in = gst_element_get_static_pad(sink, "sink");
        if (gst_pad_link(out, in) != GST_PAD_LINK_OK)
            std::fprintf(stderr, "encoder: not linked\n");
        gst_pad_add_probe(in, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), countBytes,
                          &bytes, nullptr);
        gst_object_unref(in);
        gst_object_unref(out);
        fv::VideoEncoderSettings s;
        s.scaleDownBy = settings.scale;
        s.maxFramerate = settings.fps;
        s.maxBitrate = qint64(settings.maxKbps) * 1000;
        encoder.apply(s);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    // Has to run before the destructor, because taking the pipeline to NULL flushes its bus. The
    // pop does not wait, and it discards messages of other types on the way to an error.
    void reportErrors()
    {
        GstBus* bus = gst_element_get_bus(pipeline);
        while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            std::fprintf(stderr, "encoder: %s\n", error ? error->message : "error");
            g_clear_error(&error);
            gst_message_unref(message);
        }
        gst_object_unref(bus);
    }
    ~Ours()
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        // The encoder member is destroyed after this body, so its bin is taken out first and does
        // not go down with the pipeline.
        gst_bin_remove(GST_BIN(pipeline), encoder.bin());
        gst_object_unref(pipeline);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fv::gst::ensureInitialized();
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 8;
    const int level = argc > 2 ? atoi(argv[2]) : 0;
    const fv::QualitySettings settings = fv::qualitySettings(QStringLiteral("auto"), level);
    std::printf("%dx%d, level %d (%s), %d s per content\n", kWidth, kHeight, level, qPrintable(settings.toString()),
                seconds);
    std::printf("%-16s %12s %12s %8s\n", "content", "plain Mbit/s", "ours Mbit/s", "ratio");
    const Page page;
    for (const QString& kind : {QStringLiteral("still"), QStringLiteral("office"), QStringLiteral("full motion"),
                                QStringLiteral("scrolling text")}) {
        // New chains for each kind, so no encoder state or byte count carries over from the
        // content before.
        Plain plain;
        Ours ours(settings);
        const auto start = std::chrono::steady_clock::now();
        const int frames = seconds * kFps;
        for (int n = 0; n < frames; ++n) {
            const fv::VideoFrame frame = frameOf(page, kind, n);
            plain.push(frame);
            // Only the still screen repeats itself: every other content changes each frame.
            if (kind != QLatin1String("still") || n % kKeepAliveFrames == 0)
                ours.encoder.pushFrame(frame);
            // Deadlines count from start, so one slow frame does not shift the later ones: frame
            // 29 ends at 1,000,000 microseconds. In int the product would overflow from n = 2147,
            // about 71 seconds in.
            std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(n + 1) * 1'000'000 / kFps));
        }
        // Gives frames still in the chains time to reach the probes. The pause counts in elapsed,
        // so 1,000,000 bytes over 8.3 s print as 0.96 Mbit/s; both rates use the same elapsed, so
        // the ratio does not depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ours.reportErrors();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double plainMbits = double(plain.bytes.load()) * 8 / elapsed / 1e6;
        const double oursMbits = double(ours.bytes.load()) * 8 / elapsed / 1e6;
        std::printf("%-16s %12.2f %12.2f %8.2f\n", qPrintable(kind), plainMbits, oursMbits,
                    plainMbits > 0 ? oursMbits / plainMbits : 0.0);
    }
    return 0;
}
