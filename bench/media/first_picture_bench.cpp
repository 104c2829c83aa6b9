// Consent to first decoded picture, 1920x1080 on loopback: the host's capture starts (the user
// accepted), the two peer connections are made and negotiated, and the clock stops when the
// controller's track delivers its first decoded frame. The first session of the process is cold
// (certificate, plugins and codecs made for the first time), the later ones warm. As in the App,
// an engine exists from start-up and the first request is accepted a second later. While the
// consent question is up the host's engine starts an encoder for the screen's size (the clock
// starts once it has, or after 3 s); the last warm sessions go without, for comparison.
//
//   bench-first-picture [warm sessions = 5]
// Large blocks come in huge pages as in the app; GLIBC_TUNABLES=glibc.malloc.hugetlb=0 measures
// without them.
#include "engine_pair.h"

#include "media/media_stream.h"
#include "platform/clock.h"
#include "platform/memory.h"

#include <glib.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;

qint64 nowUs()
{
    return g_get_monotonic_time();
}

fv::VideoFrame desktopFrame()
{
    fv::VideoFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.stride = kWidth * 4;
    frame.data = QByteArray(qsizetype(frame.stride) * kHeight, char(0));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uchar* p = reinterpret_cast<uchar*>(frame.data.data()) + qsizetype(y) * frame.stride + x * 4;
            const bool text = (y / 20) % 3 == 1 && (x / 300) % 2 == 0 && ((x * 7 + y * 13) % 11) < 4;
            const uchar shade = text ? 30 : uchar(200 + (x / 240) * 5);
            p[0] = shade;
            p[1] = shade;
            p[2] = uchar(shade - (x / 300) * 8);
        }
    return frame;
}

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

// Milliseconds from the capture's start to the end of each step of one session; -1: not reached.
struct Steps {
    double negotiated = -1;
    double connected = -1;
    double firstPicture = -1;
};

// `host`: the host's engine; `prepare`: it starts its encoder while the question is up.
Steps firstPicture(fv::WebrtcbinEngine& host, const fv::VideoFrame& picture, bool prepare)
{
    if (prepare) {
        host.prepareVideoSender(kWidth, kHeight);
        fvbench::spinUntil([&] { return host.videoSenderPrepared(kWidth, kHeight); }, 3000);
    }
    const qint64 start = nowUs();
    std::atomic<bool> stop{false};
    auto track = std::make_shared<fv::LocalVideoTrack>(QStringLiteral("screen-track"));
    std::thread capture([&] {
        auto due = std::chrono::steady_clock::now();
        while (!stop.load()) {
            fv::VideoFrame frame = picture;
            frame.timestampUs = nowUs();
            track->pushFrame(frame);
            due += std::chrono::microseconds(1000000 / kFps);
            std::this_thread::sleep_until(due);
        }
    });
    qint64 firstUs = 0;
    Steps steps;
    auto since = [start] { return double(nowUs() - start) / 1000.0; };
    {
        fvbench::EnginePair pair(&host);
        auto stream = std::make_shared<fv::MediaStream>(QStringLiteral("screen"));
        stream->addTrack(track);
        auto sender = pair.answerer().addTrack(track, {stream});
        pair.offerer().addTransceiver(fv::MediaKind::Video, {fv::RtcRtpTransceiverDirection::RecvOnly, {}});
        std::shared_ptr<fv::VideoTrack> remote;
        QObject::connect(&pair.offerer(), &fv::RtcPeerConnection::track, &pair.offerer(),
                         [&](const fv::RtcTrackEvent& event) {
                             remote = std::dynamic_pointer_cast<fv::VideoTrack>(event.track);
                             if (remote)
                                 QObject::connect(remote.get(), &fv::VideoTrack::frameReady, remote.get(),
                                                  [&](const fv::VideoFrame&) {
                                                      if (!firstUs)
                                                          firstUs = nowUs();
                                                  });
                         });
        QObject::connect(&pair.offerer(), &fv::RtcPeerConnection::connectionStateChange, &pair.offerer(),
                         [&](fv::RtcPeerConnectionState state) {
                             if (state == fv::RtcPeerConnectionState::Connected && steps.connected < 0)
                                 steps.connected = since();
                         });
        if (pair.negotiate()) {
            steps.negotiated = since();
            fvbench::spinUntil([&] { return firstUs != 0; }, 10000);
        }
        (void)sender;
    }
    stop = true;
    capture.join();
    if (firstUs)
        steps.firstPicture = double(firstUs - start) / 1000.0;
    return steps;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // As the app does (shell/main.cpp): large blocks in huge pages.
    fv::restartWithHugePages(argv);
    QCoreApplication app(argc, argv);
    const int warmSessions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The App makes its engine at start-up; the user accepts a request some time later.
    fv::WebrtcbinEngine engine(fv::RealClock::instance());
    fvbench::spinUntil([] { return false; }, 1000);

    const fv::VideoFrame picture = desktopFrame();
    const Steps cold = firstPicture(engine, picture, true);
    std::vector<Steps> warm;
    for (int i = 0; i < warmSessions; ++i)
        warm.push_back(firstPicture(engine, picture, true));
    std::vector<double> unprepared;
    for (int i = 0; i < warmSessions; ++i)
        unprepared.push_back(firstPicture(engine, picture, false).firstPicture);
    auto column = [&](double Steps::*step) {
        std::vector<double> values;
        for (const auto& w : warm)
            values.push_back(w.*step);
        return values;
    };
    const auto warmPictures = column(&Steps::firstPicture);
    const auto missing = [](const std::vector<double>& pictures) {
        return std::any_of(pictures.begin(), pictures.end(), [](double ms) { return ms < 0; });
    };
    if (cold.firstPicture < 0 || missing(warmPictures) || missing(unprepared)) {
        std::fprintf(stderr, "a session showed no picture\n");
        return 2;
    }
    const double warmMedian = median(warmPictures);
    std::printf("consent to first decoded picture, %dx%d, load %s\n", kWidth, kHeight, loadAverage().c_str());
    std::printf("  cold     %7.0f ms   (goal < 500)   negotiated %.0f, connected %.0f\n", cold.firstPicture,
                cold.negotiated, cold.connected);
    std::printf(
        "  warm     %7.0f ms   (goal < 250)   negotiated %.0f, connected %.0f (medians of %d; pictures %.0f to %.0f)\n",
        warmMedian, median(column(&Steps::negotiated)), median(column(&Steps::connected)), int(warm.size()),
        *std::min_element(warmPictures.begin(), warmPictures.end()),
        *std::max_element(warmPictures.begin(), warmPictures.end()));
    std::printf("  warm, no encoder made ahead %7.0f ms   (ratio %.2f)\n", median(unprepared),
                warmMedian / median(unprepared));
    return cold.firstPicture < 500 && warmMedian < 250 ? 0 : 1;
}
