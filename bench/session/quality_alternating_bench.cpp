// The quality governor over a minute of alternating still and moving screen content between
// two desks of the development service (in-process, real WebRTC over loopback): 1920x1080,
// 10 s of a still screen (one keep-alive frame a second, as the X11 capture sends while nothing
// changes), then 10 s of full-screen motion at 30 frames a second, three times. Every 2 s it
// prints the time since the screen was shared, the host's level and cause, the bit rate the
// host sent and the controller's picture text; at the end the mean bit rate of each content.
//   bench-quality-alternating [seconds per phase = 10]
// What to look for: the level stays 0 throughout (nothing is lost on loopback, and neither a
// still screen nor motion alone is a reason to lower the picture).
#include "dev_service.h"

#include "desk/desk.h"
#include "media/local_streams.h"
#include "media/rtc_peer_connection.h"
#include "media/rtc_stats.h"
#include "media/video_renderer.h"
#include "platform/method_channel.h"
#include "session/session_media.h"
#include "support/service_desk.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr int kLimitMs = 60'000;

// The host's screen: a frame a second while still, 30 a second of moving bars while moving.
class AlternatingScreen {
public:
    explicit AlternatingScreen(int phaseMs) : m_phaseMs(phaseMs)
    {
        for (int n = 0; n < 30; ++n) {
            fv::VideoFrame frame;
            frame.width = 1920;
            frame.height = 1080;
            frame.stride = frame.width * 4;
            frame.data = QByteArray(qsizetype(frame.stride) * frame.height, char(0));
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x) {
                    char* p = frame.data.data() + qsizetype(y) * frame.stride + x * 4;
                    p[0] = char((x / 8 + n * 9) & 0xff);
                    p[1] = char((y / 4 + n * 5) & 0xff);
                    p[2] = char(((x + y) / 16) & 0xff);
                }
            m_frames.push_back(std::move(frame));
        }
        channel()->setHandler([this](QString method, QVariant) -> QCoro::Task<fv::MethodResult> {
            if (method != QLatin1String("getDisplayMedia"))
                co_return fv::MethodResult::notImplemented();
            const QString id = QStringLiteral("alternating-screen");
            std::lock_guard lock(m_mutex);
            m_sink = fv::LocalStreams::instance().createScreenCastTrack(id, id + QStringLiteral("-video"));
            m_start = std::chrono::steady_clock::now();
            co_return fv::MethodResult::success(QVariantMap{{QStringLiteral("streamId"), id}});
        });
        m_pump = std::thread([this] {
            auto due = std::chrono::steady_clock::now();
            for (int n = 0; !m_stop; ++n) {
                std::shared_ptr<fv::VideoFrameSink> sink;
                std::chrono::steady_clock::time_point start;
                {
                    std::lock_guard lock(m_mutex);
                    sink = m_sink;
                    start = m_start;
                }
                if (sink) {
                    const auto into = std::chrono::duration_cast<std::chrono::milliseconds>(due - start).count();
                    const bool moving = (into / m_phaseMs) % 2 == 1;
                    if (moving || n % 30 == 0) {
                        fv::VideoFrame frame = m_frames[moving ? size_t(n) % m_frames.size() : 0];
                        frame.timestampUs =
                            std::chrono::duration_cast<std::chrono::microseconds>(due.time_since_epoch()).count();
                        sink->pushFrame(frame);
                    }
                }
                due += std::chrono::microseconds(33'333);
                std::this_thread::sleep_until(due);
            }
        });
    }
    // Milliseconds since the screen was shared, at `when`.
    qint64 sharedMsAt(std::chrono::steady_clock::time_point when)
    {
        std::lock_guard lock(m_mutex);
        return std::chrono::duration_cast<std::chrono::milliseconds>(when - m_start).count();
    }
    bool movingAt(std::chrono::steady_clock::time_point when) { return (sharedMsAt(when) / m_phaseMs) % 2 == 1; }

    ~AlternatingScreen()
    {
        m_stop = true;
        m_pump.join();
        channel()->setHandler({});
    }

private:
    static fv::MethodChannel* channel()
    {
        return fv::MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"));
    }
    const int m_phaseMs;
    std::vector<fv::VideoFrame> m_frames;
    std::mutex m_mutex;
    std::shared_ptr<fv::VideoFrameSink> m_sink;
    std::chrono::steady_clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    std::thread m_pump;
};

// Bytes of video the host's connection sent so far.
double videoBytesSent(fv::RtcPeerConnection& peer)
{
    const fv::RtcStatsReport report = fvtest::await(peer.getStats(), kLimitMs);
    double bytes = 0;
    for (const nlohmann::json* out : report.ofType(QStringLiteral("outbound-rtp")))
        if (out->value("kind", std::string()) == "video")
            bytes += out->value("bytesSent", 0.0);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int phaseMs = (argc > 1 ? std::max(4, std::atoi(argv[1])) : 10) * 1000;
    AlternatingScreen screen(phaseMs);
    fv::dev::DevService service;
    if (!service.start()) {
        std::fprintf(stderr, "the development service did not start\n");
        return 2;
    }
    fvtest::ServiceDesk host(service.endpoint(), QStringLiteral("Studio"));
    fvtest::ServiceDesk controller(service.endpoint(), QStringLiteral("Laptop"));
    if (!host.online() || !controller.online()) {
        std::fprintf(stderr, "the desks did not go online\n");
        return 2;
    }
    try {
        fvtest::await(controller->request(host->identity().publicId()), kLimitMs);
    } catch (...) {
        std::fprintf(stderr, "the session did not start\n");
        return 2;
    }
    if (!fvtest::waitUntil(
            [&] { return host.channelsOpen() && controller.channelsOpen() && controller->renderer().hasPicture(); },
            kLimitMs)) {
        std::fprintf(stderr, "no picture: %s / %s\n", qPrintable(host->noticeText()),
                     qPrintable(controller->noticeText()));
        return 2;
    }
    fv::Session& hostSession = *host->session();
    fv::Session& controllerSession = *controller->session();
    const auto peer = hostSession.peer().connection();
    std::printf("1920x1080, %d s still / %d s moving, three times\n", phaseMs / 1000, phaseMs / 1000);
    std::printf("%6s %-7s %5s %-10s %10s  %s\n", "s", "content", "level", "cause", "Mbit/s", "controller");
    QElapsedTimer clock;
    clock.start();
    double bytesBefore = videoBytesSent(*peer);
    qint64 before = clock.elapsed();
    int highest = 0;
    double stillMbits = 0, movingMbits = 0;
    int stillSamples = 0, movingSamples = 0;
    // Each sample is named by the content in the middle of its interval.
    while (screen.sharedMsAt(std::chrono::steady_clock::now()) < qint64(phaseMs) * 6) {
        fvtest::waitUntil([] { return false; }, 2000);
        if (!host->session() || !controller->session()) {
            std::fprintf(stderr, "the session ended\n");
            return 2;
        }
        const double bytes = videoBytesSent(*peer);
        const qint64 now = clock.elapsed();
        const qint64 interval = now - before;
        const double mbits = (bytes - bytesBefore) * 8 / double(interval) / 1000.0;
        bytesBefore = bytes;
        before = now;
        const auto& governor = hostSession.media().governor();
        const int level = governor ? governor->level : 0;
        highest = std::max(highest, level);
        const bool moving = screen.movingAt(std::chrono::steady_clock::now() - std::chrono::milliseconds(interval / 2));
        (moving ? movingMbits : stillMbits) += mbits;
        ++(moving ? movingSamples : stillSamples);
        std::printf("%6.1f %-7s %5d %-10s %10.2f  %s\n",
                    double(screen.sharedMsAt(std::chrono::steady_clock::now())) / 1000, moving ? "moving" : "still",
                    level, governor && governor->cause ? qPrintable(*governor->cause) : "-", mbits,
                    qPrintable(controllerSession.media().qualityText()));
        std::fflush(stdout);
    }
    std::printf("highest level %d (goal 0); mean Mbit/s still %.2f, moving %.2f\n", highest,
                stillMbits / std::max(1, stillSamples), movingMbits / std::max(1, movingSamples));
    fvtest::await(controller->end(QStringLiteral("controller_stopped")), kLimitMs);
    return highest == 0 ? 0 : 1;
}
