// Paint cost of one received 1920x1080 frame in the remote surface: painted over the frame's
// own bytes (what the surface does) against copying the frame into an image first and
// painting the copy, both into a window-sized image as the backing store would be, fitted into
// 1280x720 and at actual size. Prints the ratios last (goal: below 1).
#include "media/video_frame.h"
#include "ui/session/remote_surface.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

using namespace fv;

namespace {

// Measures what an extra frame copy costs when painting. Both benchmarks build the same synthetic
// frame here, outside the timed loop, and paint it into a target chosen by their argument; inPlace
// goes through paintFrame() while copied duplicates the pixels first. RatioReporter collects the
// mean times and main() pairs them by argument to print one ratio for each target size.
VideoFrame frame1080()
{
    VideoFrame frame;
    frame.width = 1920;
    frame.height = 1080;
    // Four bytes a pixel without row padding: 7680 bytes a row, 8,294,400 in all.
    frame.stride = 1920 * 4;
    frame.data = QByteArray(frame.stride * frame.height, Qt::Uninitialized);
    auto* bytes = reinterpret_cast<uchar*>(frame.data.data());
    // Fills the uninitialized bytes with a repeatable pattern that changes along the data: byte 1
    // becomes 7, byte 2048 becomes 0 ^ 1 = 1.
    for (qsizetype i = 0; i < frame.data.size(); ++i)
        bytes[i] = uchar((i * 7) ^ (i >> 11));
    return frame;
}

QSize targetFor(const benchmark::State& state)
{
    // Argument 0 scales the frame down to two thirds; 1 paints it pixel for pixel.
    return state.range(0) == 0 ? QSize(1280, 720) : QSize(1920, 1080);
}

void inPlace(benchmark::State& state)
{
    const VideoFrame frame = frame1080();
    QImage target(targetFor(state), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        paintFrame(painter, QRectF(target.rect()), frame);
        // Ends painting inside the timed iteration, before the target's pixels are read.
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

void copied(benchmark::State& state)
{
    const VideoFrame frame = frame1080();
    QImage target(targetFor(state), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The inner QImage merely wraps the frame's bytes and owns nothing; copy() makes the deep
        // copy whose cost is being compared.
        const QImage copy = QImage(reinterpret_cast<const uchar*>(frame.data.constData()), frame.width, frame.height,
                                   frame.stride, QImage::Format_RGB32)
                                .copy();
        QPainter painter(&target);
        painter.drawImage(QRectF(target.rect()), copy);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

// Arg(0) and Arg(1) select the size in targetFor() and appear in the reported name, as does
// MinTime.
BENCHMARK(inPlace)->Name("paint/in-place")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);
BENCHMARK(copied)->Name("paint/copied")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

// Keeps the mean real time in milliseconds by full benchmark name (2,500,000 ns is stored as 2.5);
// runs that failed get no entry.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred)
                perFrameMs[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e6;
    }
    std::map<std::string, double> perFrameMs;
};

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is built, so this has to come
    // first; no display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys are the benchmark arguments as text, spliced into the names below; the map's order
    // prints the fitted size first.
    for (const auto& [arg, label] : std::map<std::string, std::string>{{"0", "fit 1280x720"}, {"1", "actual size"}}) {
        const auto ours = reporter.perFrameMs.find("paint/in-place/" + arg + "/min_time:2.000/real_time");
        const auto base = reporter.perFrameMs.find("paint/copied/" + arg + "/min_time:2.000/real_time");
        // A pair with a missing result is skipped, which happens when a command-line filter left
        // one out.
        if (ours != reporter.perFrameMs.end() && base != reporter.perFrameMs.end() && base->second > 0)
            std::printf("%s: in place %.2f ms, copied %.2f ms, ratio %.2f (goal: < 1)\n", label.c_str(), ours->second,
                        base->second, ours->second / base->second);
    }
    return 0;
}
