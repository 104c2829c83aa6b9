// Capture cost per 1920x1080 frame: our MIT-SHM grab with the pointer drawn in, against
// GStreamer's ximagesrc (MIT-SHM, pointer shown, no damage tracking) pulled through an
// appsink, both on the same private Xvfb in the same run. Prints the ratio last.
#include "capture/frame_grabber.h"
#include "capture/x11_connection.h"
#include "x11_test_client.h"
#include "xvfb_server.h"

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QGuiApplication>
#include <cstdio>
#include <map>
#include <string>

namespace {

// Times two ways of grabbing the same screen and compares their cost per frame. main() starts the
// X server, publishes it through this pointer, puts windows and the pointer on the screen and only
// then runs the benchmarks, which read the display name from here. RatioReporter keeps the mean
// times as the results are printed, and main() looks them up by full benchmark name for the
// closing ratio. The pointer refers to a local of main(), so it is valid only while the benchmarks
// run from there.
fvtest::XvfbServer* g_server = nullptr;

void ourGrab(benchmark::State& state)
{
    fv::x11::Connection conn(g_server->display());
    fv::x11::FrameGrabber grabber(conn);
    // One frame object serves the whole loop, so whatever storage grab() can reuse is not charged
    // to later iterations.
    fv::VideoFrame frame;
    const QRect rect(0, 0, 1920, 1080);
    for (auto _ : state) {
        if (!grabber.grab(rect, frame)) {
            // SkipWithError() does not leave the loop by itself, hence the break.
            state.SkipWithError("grab failed");
            break;
        }
        benchmark::DoNotOptimize(frame.data.constData());
    }
    // Shown beside the timing, so that a run that fell back from shared memory is not mistaken for
    // the MIT-SHM figure.
    state.counters["shm"] = grabber.usesShm() ? 1 : 0;
}

void ximagesrc(benchmark::State& state)
{
    // The huge frame rate and sync=false keep clock pacing out of the measurement; max-buffers=1
    // keeps finished frames from piling up ahead of the timed pulls.
    const std::string description = "ximagesrc display-name=" + g_server->display().toStdString()
        + " use-damage=false show-pointer=true ! video/x-raw,framerate=100000/1 ! appsink name=sink sync=false "
          "max-buffers=1";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        state.SkipWithError(error ? error->message : "no pipeline");
        return;
    }
    // Returns a reference of its own, released separately from the pipeline below.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (int i = 0; i < 5; ++i) // warm up: pool and caps settled
        if (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink)))
            gst_sample_unref(s);
    for (auto _ : state) {
        GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
        if (!sample) {
            state.SkipWithError("no sample");
            break;
        }
        benchmark::DoNotOptimize(sample);
        gst_sample_unref(sample);
    }
    // A pipeline has to reach NULL before its last reference goes; the error path above breaks out
    // of the loop and still passes here.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

// CPU time is taken for the whole process because GStreamer captures on a thread of its own. Name,
// MinTime and both time options become part of the reported name that main() searches for.
BENCHMARK(ourGrab)->Name("capture/farolivent")->UseRealTime()->MeasureProcessCPUTime()->MinTime(3.0);
BENCHMARK(ximagesrc)->Name("capture/ximagesrc")->UseRealTime()->MeasureProcessCPUTime()->MinTime(3.0);

// Prints as the console reporter does and also keeps the mean time by benchmark name; failed runs
// are left out, so main() finds no entry for them.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred)
                perFrameMs[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e6; // ns to ms
    }
    std::map<std::string, double> perFrameMs;
};

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    fvtest::XvfbServer server;
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    g_server = &server;
    // Something on the screen besides the background, and the pointer over it.
    fvtest::X11TestClient client(server.display());
    client.createWindow(QRect(100, 100, 900, 600), 0x3060a0);
    client.createWindow(QRect(700, 400, 900, 500), 0xe0c040);
    // (800, 500) lies where the two windows overlap: x 700 to 1000, y 400 to 700.
    client.warpPointer(800, 500);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These keys must match the registration above to the letter: MinTime(3.0) appears as
    // min_time:3.000.
    const auto ours = reporter.perFrameMs.find("capture/farolivent/min_time:3.000/process_time/real_time");
    const auto theirs = reporter.perFrameMs.find("capture/ximagesrc/min_time:3.000/process_time/real_time");
    if (ours != reporter.perFrameMs.end() && theirs != reporter.perFrameMs.end() && theirs->second > 0) {
        std::printf(
            "\nper 1920x1080 frame: farolivent %.2f ms, ximagesrc %.2f ms, ratio %.2f (goal: <= 1.00 and under 5 ms)\n",
            ours->second, theirs->second, ours->second / theirs->second);
    } else {
        // Without both results there is no ratio, so the names and times that were collected are
        // listed instead.
        for (const auto& [name, v] : reporter.perFrameMs)
            std::printf("%s: %.3f ms\n", name.c_str(), v);
    }
    return 0;
}
