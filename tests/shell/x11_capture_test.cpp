// Screen capture against a private Xvfb: monitors, windows, pixels, the pointer, stopping.
#include "capture/display_media_binding.h"
#include "capture/frame_grabber.h"
#include "capture/x11_capture_backend.h"
#include "capture/x11_screen_capturer.h"
#include "media/local_streams.h"
#include "media/media_stream.h"
#include "recording_sink.h"
#include "support/async_test.h"
#include "x11_test_client.h"
#include "xvfb_server.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Paints windows in known colours on a virtual X display and compares single pixels of the
// captured frames with them. The tests cover the frame grabber, the capturer, the listing of
// sources, and the binding that turns a getDisplayMedia request into a stream. Each test has its
// own server and client, started in SetUp. Frames arrive in a sink from capture threads, so tests
// wait for a count or a pixel before they judge. Colours are written as 0xRRGGBB, the form pixelAt
// returns.
constexpr uint32_t kRed = 0xd02020;
constexpr uint32_t kGreen = 0x20b040;
constexpr uint32_t kBlue = 0x2040e0;
constexpr uint32_t kWhite = 0xffffff;

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << "Xvfb did not start";
        client = std::make_unique<X11TestClient>(server.display());
        ASSERT_TRUE(client->ok());
        // Captured frames include the pointer, so one resting on a pattern would change the pixels
        // being compared.
        client->warpPointer(1900, 1060); // away from the patterns
    }

    // Starts a capturer and waits for its start outcome.
    QString startCapture(X11ScreenCapturer& capturer, int fps, std::optional<QString> source)
    {
        // An empty outcome means the capture started, and other text is the error. If no callback
        // comes, "no outcome" is returned, which a caller expecting an empty string also sees as a
        // failure.
        std::optional<QString> outcome;
        capturer.start(fps, std::move(source), [&](QString error) { outcome = error; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(QStringLiteral("no outcome"));
    }

    // Declared before the client, so the client's connection closes before its server goes away.
    XvfbServer server;
    std::unique_ptr<X11TestClient> client;
};

// Records what the binding hands to the WebRTC layer.
class FakeTracks : public ScreenCastTracks {
public:
    // Hands out the same sink for every stream, so a test can read the frames without knowing
    // which stream id the binding chose.
    std::shared_ptr<VideoFrameSink> createScreenCastTrack(const QString& streamId, const QString&) override
    {
        streams.push_back(streamId);
        return sink;
    }
    void releaseStream(const QString& streamId) override { released.push_back(streamId); }
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::vector<QString> streams;
    std::vector<QString> released;
};

} // namespace

TEST_F(X11Capture, DefaultScreenFramesShowThePatternWindow)
{
    // Child positions are relative to this window at (100, 200). Green at (0, 0) covers x 100 to
    // 199 and y 200 to 299 on the screen, and blue at (200, 100) covers 300 to 399 both ways.
    const auto frame = client->createWindow(QRect(100, 200, 300, 200), kRed);
    client->createWindow(QRect(0, 0, 100, 100), kGreen, frame);
    client->createWindow(QRect(200, 100, 100, 100), kBlue, frame);

    auto sink = std::make_shared<RecordingSink>();
    X11ScreenCapturer capturer(sink, server.display());
    ASSERT_EQ(startCapture(capturer, 30, std::nullopt), QString());
    ASSERT_TRUE(waitUntil([&] { return sink->count() >= 3; }));

    const VideoFrame f = sink->last();
    ASSERT_TRUE(f.isValid());
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.height, 1080);
    EXPECT_EQ(pixelAt(f, 150, 250), kGreen);
    EXPECT_EQ(pixelAt(f, 350, 350), kBlue);
    EXPECT_EQ(pixelAt(f, 250, 250), kRed);
    // The last blue pixel: 100 + 200 + 99 across and 200 + 100 + 99 down. Together with the check
    // at (400, 400) it would catch a shift of one pixel.
    EXPECT_EQ(pixelAt(f, 399, 399), kBlue);
    EXPECT_NE(pixelAt(f, 400, 400), kBlue); // just outside the window
    EXPECT_GT(f.timestampUs, 0);
}

TEST_F(X11Capture, AGrabbedFrameKeepsItsPixelsWhileHeldAndItsMemoryIsLentAgainOnceLetGo)
{
    const auto window = client->createWindow(QRect(100, 100, 200, 200), kRed);
    const uint32_t colours[] = {kRed, kGreen, kBlue, kWhite};
    const QRect screen(0, 0, 1920, 1080);
    std::vector<VideoFrame> held;
    {
        // The grabber works through this connection, so the connection is declared first and
        // outlives it.
        x11::Connection conn(server.display());
        x11::FrameGrabber grabber(conn, false);
        // More frames held at once than the grabber keeps segments for, each showing its own
        // colour; the last ones outlive the grabber.
        for (int i = 0; i < x11::FrameGrabber::kMaxSegments + 3; ++i) {
            client->fillRect(window, QRect(0, 0, 200, 200), colours[i % 4]);
            // The client and the grabber use different connections, whose requests have no order
            // between them. The sync makes sure the new colour is on the screen before the grab.
            client->sync();
            VideoFrame frame;
            ASSERT_TRUE(grabber.grab(screen, frame));
            held.push_back(frame);
        }
        // Compared after all the grabs are done: a segment reused while its frame was still held
        // would show a later colour here.
        for (size_t i = 0; i < held.size(); ++i)
            EXPECT_EQ(pixelAt(held[i], 150, 150), colours[i % 4]) << i;
        EXPECT_TRUE(grabber.usesShm());

        // Let go, the frames' memory goes back to the grabber: grabbing on makes no new segment.
        held.erase(held.begin(), held.end() - 2);
        // Read after the frames were let go but before grabbing resumes, so a segment made from
        // here on shows up as a difference.
        const int made = grabber.segmentsMade();
        VideoFrame frame;
        for (int i = 0; i < 20; ++i) {
            client->fillRect(window, QRect(0, 0, 200, 200), colours[i % 4]);
            client->sync();
            // Writing into the same frame lets go of the previous picture, so its memory can be
            // lent out again during the 20 rounds.
            ASSERT_TRUE(grabber.grab(screen, frame));
            EXPECT_EQ(pixelAt(frame, 150, 150), colours[i % 4]) << i;
        }
        EXPECT_EQ(grabber.segmentsMade(), made);
    }
    // The two frames left are those grabbed at i = n - 2 and n - 1, which gives their colours. The
    // grabber and its connection are gone by now, so the pixels must still be readable without
    // them.
    const size_t n = x11::FrameGrabber::kMaxSegments + 3;
    EXPECT_EQ(pixelAt(held[0], 150, 150), colours[(n - 2) % 4]);
    EXPECT_EQ(pixelAt(held[1], 150, 150), colours[(n - 1) % 4]);
}

TEST_F(X11Capture, PointerIsDrawnIntoTheFrame)
{
    client->createWindow(QRect(500, 500, 200, 200), kWhite);
    client->warpPointer(600, 600);

    auto sink = std::make_shared<RecordingSink>();
    X11ScreenCapturer capturer(sink, server.display());
    ASSERT_EQ(startCapture(capturer, 30, std::nullopt), QString());
    ASSERT_TRUE(waitUntil([&] { return sink->count() >= 1; }));
    const VideoFrame f = sink->last();
    // Counts the pixels that are not white in a 40 by 40 box around the pointer, which lies wholly
    // inside the white window. Asking for more than 10 avoids relying on the shape of the cursor.
    int changed = 0;
    for (int y = 580; y < 620; ++y)
        for (int x = 580; x < 620; ++x)
            changed += pixelAt(f, x, y) != kWhite;
    EXPECT_GT(changed, 10) << "no pointer pixels around the pointer";
    // Outside the box yet inside the window: still white, so the changed pixels come from the
    // pointer and not from a missing window.
    EXPECT_EQ(pixelAt(f, 510, 510), kWhite);
}

TEST_F(X11Capture, AStillScreenSendsNothingUntilSomethingIsDrawnOrThePointerMoves)
{
    const auto canvas = client->createWindow(QRect(400, 400, 400, 400), kWhite);
    auto sink = std::make_shared<RecordingSink>();
    X11ScreenCapturer capturer(sink, server.display());
    // With keep-alive frames an hour apart, a new frame during the test must come from a change on
    // the screen.
    capturer.setKeepAliveInterval(std::chrono::hours(1));
    ASSERT_EQ(startCapture(capturer, 60, std::nullopt), QString());
    ASSERT_TRUE(waitUntil([&] { return sink->count() >= 1; }));
    EXPECT_EQ(pixelAt(sink->last(), 550, 550), kWhite);

    // At 60 frames a second this would be a dozen frames of the same picture.
    const int still = sink->count();
    // The condition can't come true, so this simply runs the event loop for 200 ms.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(sink->count(), still);

    client->createWindow(QRect(500, 500, 100, 100), kRed);
    client->sync();
    // Waits for the pixel rather than for a count, as a frame may arrive before the red window is
    // in it.
    EXPECT_TRUE(waitUntil([&] { return pixelAt(sink->last(), 550, 550) == kRed; }));
    EXPECT_EQ(pixelAt(sink->last(), 450, 450), kWhite);
    // Drawing into a window that is already shown, as an application paints.
    client->fillRect(canvas, QRect(20, 20, 60, 60), kGreen);
    // The fill is relative to the canvas at (400, 400), so it covers 420 to 479 on the screen and
    // takes in (450, 450).
    EXPECT_TRUE(waitUntil([&] { return pixelAt(sink->last(), 450, 450) == kGreen; }));

    // The pointer is no damage, yet a frame shows it where it went.
    client->warpPointer(700, 700);
    client->sync();
    // The box from 690 to 719 lies on the white canvas, clear of the red window, which ends at
    // 599, and of the green fill, which ends at 479. Whatever is not white there is the pointer.
    EXPECT_TRUE(waitUntil([&] {
        const VideoFrame f = sink->last();
        int changed = 0;
        for (int y = 690; y < 720; ++y)
            for (int x = 690; x < 720; ++x)
                changed += pixelAt(f, x, y) != kWhite;
        return changed > 10;
    })) << "no frame with the pointer at its new place";
}

TEST_F(X11Capture, AStillScreenKeepsSendingKeepAliveFrames)
{
    client->createWindow(QRect(100, 100, 200, 200), kGreen);
    auto sink = std::make_shared<RecordingSink>();
    X11ScreenCapturer capturer(sink, server.display());
    capturer.setKeepAliveInterval(std::chrono::milliseconds(50));
    ASSERT_EQ(startCapture(capturer, 30, std::nullopt), QString());
    // Nothing is drawn after the start, so reaching four frames depends on the 50 ms keep-alive.
    ASSERT_TRUE(waitUntil([&] { return sink->count() >= 4; }));
    EXPECT_EQ(pixelAt(sink->last(), 200, 200), kGreen);
}

TEST_F(X11Capture, DrawingOrPointingOutsideTheCapturedMonitorSendsNothing)
{
    client->setMonitors(
        {{QStringLiteral("left"), QRect(0, 0, 960, 1080)}, {QStringLiteral("right"), QRect(960, 0, 960, 1080)}});
    auto sink = std::make_shared<RecordingSink>();
    X11ScreenCapturer capturer(sink, server.display());
    capturer.setKeepAliveInterval(std::chrono::hours(1));
    // The left monitor covers x 0 to 959. The pointer, parked at x 1900 in SetUp, is already
    // outside it.
    ASSERT_EQ(startCapture(capturer, 60, QStringLiteral("left")), QString());
    ASSERT_TRUE(waitUntil([&] { return sink->count() >= 1; }));
    const int before = sink->count();

    client->createWindow(QRect(1200, 100, 200, 200), kBlue);
    client->warpPointer(1500, 600);
    client->sync();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(sink->count(), before);

    // A change inside the monitor still arrives, so the silence before was not a capture that had
    // stopped.
    client->createWindow(QRect(100, 100, 200, 200), kBlue);
    client->sync();
    EXPECT_TRUE(waitUntil([&] { return pixelAt(sink->last(), 200, 200) == kBlue; }));
}

TEST_F(X11Capture, ADisplayThatGoesAwayEndsAStillCaptureWithoutEndingTheProcess)
{
    // A second server, so it can be stopped without taking away the fixture's own. It is declared
    // before the capturer, which is therefore destroyed first.
    XvfbServer lost;
    ASSERT_TRUE(lost.running());
    auto sink = std::make_shared<RecordingSink>();
    X11ScreenCapturer capturer(sink, lost.display());
    std::optional<QString> death;
    QObject::connect(&capturer, &ScreenCapturer::died, [&](QString reason) { death = reason; });
    ASSERT_EQ(startCapture(capturer, 30, std::nullopt), QString());
    ASSERT_TRUE(waitUntil([&] { return sink->count() >= 1; }));

    // Nothing is being drawn at this point, so the capturer has to notice the loss without a
    // change on the screen to report.
    lost.stop();
    ASSERT_TRUE(waitUntil([&] { return death.has_value(); }));
    EXPECT_EQ(*death, QStringLiteral("The connection to the display was lost"));
}

TEST_F(X11Capture, TwoMonitorsAreTwoScreensWithThumbnails)
{
    client->setMonitors(
        {{QStringLiteral("left"), QRect(0, 0, 960, 1080)}, {QStringLiteral("right"), QRect(960, 0, 960, 1080)}});
    client->createWindow(QRect(960, 0, 960, 1080), kBlue);

    // The two flags ask for screens and for windows: here screens alone, in the window test below
    // the reverse.
    const auto sources = X11CaptureBackend::listNow(server.display(), true, false, QSize(256, 144));
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].id, QStringLiteral("left"));
    EXPECT_EQ(sources[1].id, QStringLiteral("right"));
    for (const auto& s : sources) {
        EXPECT_TRUE(s.screen);
        QImage thumb;
        ASSERT_TRUE(thumb.loadFromData(s.thumbnail, "PNG")) << s.id.toStdString();
        // The height sets the scale: 144 / 1080 turns 960 into 128, well within the 256 allowed.
        EXPECT_EQ(thumb.size(), QSize(128, 144)); // 960x1080 fitted into 256x144
    }
    QImage right;
    right.loadFromData(sources[1].thumbnail, "PNG");
    // The middle of the 128 by 144 thumbnail; the mask drops QImage's alpha byte.
    EXPECT_EQ(right.pixel(64, 72) & 0xffffff, kBlue);

    // Capturing the second monitor gives its half of the screen only.
    auto sink = std::make_shared<RecordingSink>();
    X11ScreenCapturer capturer(sink, server.display());
    ASSERT_EQ(startCapture(capturer, 30, QStringLiteral("right")), QString());
    ASSERT_TRUE(waitUntil([&] { return sink->count() >= 1; }));
    EXPECT_EQ(sink->last().width, 960);
    // Pixels count from the monitor's own corner, so (10, 10) is (970, 10) on the whole screen.
    EXPECT_EQ(pixelAt(sink->last(), 10, 10), kBlue);

    // A screen id that is no longer connected falls back to the primary monitor.
    auto fallbackSink = std::make_shared<RecordingSink>();
    X11ScreenCapturer fallback(fallbackSink, server.display());
    ASSERT_EQ(startCapture(fallback, 30, QStringLiteral("gone")), QString());
    ASSERT_TRUE(waitUntil([&] { return fallbackSink->count() >= 1; }));
    EXPECT_EQ(fallbackSink->last().width, 960);
    // Both monitors are 960 wide, so the width can't tell them apart. The missing blue shows that
    // this is the left one.
    EXPECT_NE(pixelAt(fallbackSink->last(), 10, 10), kBlue);
}

TEST_F(X11Capture, WindowsComeFromTheClientListAndDieWithTheirWindow)
{
    const auto a = client->createWindow(QRect(40, 40, 320, 240), kGreen);
    const auto b = client->createWindow(QRect(600, 40, 200, 100), kRed);
    client->setTitle(a, QStringLiteral("Notes — día 1"));
    // Sources are expected in the order of this list, so sources[0] is window a.
    client->setClientList({a, b});

    const auto sources = X11CaptureBackend::listNow(server.display(), false, true, QSize(256, 144));
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].id, QStringLiteral("window:%1").arg(a));
    EXPECT_EQ(sources[0].name, QStringLiteral("Notes — día 1"));
    EXPECT_FALSE(sources[0].screen);
    EXPECT_FALSE(sources[0].thumbnail.isEmpty());

    FakeTracks tracks;
    X11CaptureBackend backend(server.display());
    MethodChannel captureChannel(QStringLiteral("test/capture"));
    int stoppedReports = 0;
    captureChannel.setAppHandler([&](QString method, QVariant) -> QCoro::Task<MethodResult> {
        // Adds one for "captureStopped" and nothing for other methods, so the check at the end can
        // ask for exactly one report.
        stoppedReports += method == QLatin1String("captureStopped");
        co_return MethodResult::success();
    });
    DisplayMediaBinding binding(backend, tracks, &captureChannel);
    await(binding.handle(QStringLiteral("getSources"),
                         QVariantMap{{QStringLiteral("types"), QStringList{QStringLiteral("window")}}}));
    const QVariantMap constraints{
        {QStringLiteral("video"),
         QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), sources[0].id}}}}}};
    const auto reply = await(
        binding.handle(QStringLiteral("getDisplayMedia"), QVariantMap{{QStringLiteral("constraints"), constraints}}));
    // A successful reply holds "streamId"; otherwise the text under "error" is printed.
    ASSERT_TRUE(reply.value.toMap().contains(QStringLiteral("streamId")))
        << reply.value.toMap().value(QStringLiteral("error")).toString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return tracks.sink->count() >= 1; }));
    // The frame has the window's size, not the screen's, and (5, 5) counts from the window's
    // corner, which is (45, 45) on the screen.
    EXPECT_EQ(tracks.sink->last().width, 320);
    EXPECT_EQ(pixelAt(tracks.sink->last(), 5, 5), kGreen);

    // The window's end must stop the capture by itself: one report to the application and no
    // active capture left in the binding.
    client->destroyWindow(a);
    EXPECT_TRUE(waitUntil([&] { return stoppedReports == 1; }));
    EXPECT_EQ(binding.activeCaptures(), 0);
}

TEST_F(X11Capture, UnknownSourceIdIsRefusedWithoutCapturing)
{
    FakeTracks tracks;
    X11CaptureBackend backend(server.display());
    DisplayMediaBinding binding(backend, tracks, nullptr);
    const QVariantMap constraints{
        {QStringLiteral("video"),
         QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("nope")}}}}}};
    const auto reply = await(
        binding.handle(QStringLiteral("getDisplayMedia"), QVariantMap{{QStringLiteral("constraints"), constraints}}));
    EXPECT_EQ(reply.value.toMap(),
              (QVariantMap{{QStringLiteral("error"), QStringLiteral("No source found for id: nope")}}));
    // The refusal comes before a track is asked for, so there is no stream to release afterwards.
    EXPECT_TRUE(tracks.streams.empty());
    EXPECT_EQ(binding.activeCaptures(), 0);
}

TEST_F(X11Capture, StopWhileStartingWins)
{
    // Start and stop race with each other, so one round could miss a bad order; five give it more
    // chances.
    for (int round = 0; round < 5; ++round) {
        auto sink = std::make_shared<RecordingSink>();
        X11ScreenCapturer capturer(sink, server.display());
        capturer.setKeepAliveInterval(std::chrono::milliseconds(0)); // a frame every tick, still screen or not
        std::optional<QString> outcome;
        bool stopped = false;
        capturer.start(60, std::nullopt, [&](QString error) { outcome = error; });
        capturer.stop([&] { stopped = true; });
        // Read as soon as stop() returns and before the event loop runs, so even a frame delivered
        // while waiting for the callbacks counts as a failure.
        const int atStop = sink->count();
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value() && stopped; }));
        // A capture left running would deliver frames every 16 ms; none may follow the stop.
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(sink->count(), atStop);
        // Either outcome is allowed: the start may have succeeded before the stop, or report an
        // error. With an error, no frame may have been delivered.
        if (!outcome->isEmpty()) {
            EXPECT_EQ(atStop, 0);
        }
    }
}

TEST_F(X11Capture, AStartOnABrokenDisplayFails)
{
    auto sink = std::make_shared<RecordingSink>();
    X11ScreenCapturer capturer(sink, QStringLiteral(":9999"));
    const QString error = startCapture(capturer, 30, std::nullopt);
    // A start that never answered would also give a non-empty text here, but startCapture has
    // already failed the test in that case.
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(sink->count(), 0);
}

TEST_F(X11Capture, ACapturedScreenFeedsTheLocalStreamThePeerFinds)
{
    client->createWindow(QRect(0, 0, 400, 300), kBlue);
    LocalStreams streams;
    X11CaptureBackend backend(server.display());
    DisplayMediaBinding binding(backend, streams, nullptr);
    // A plain true names no source, so the default screen is captured, 1920 wide as checked below.
    const auto reply = await(
        binding.handle(QStringLiteral("getDisplayMedia"),
                       QVariantMap{{QStringLiteral("constraints"), QVariantMap{{QStringLiteral("video"), true}}}}));
    const QString streamId = reply.value.toMap().value(QStringLiteral("streamId")).toString();
    ASSERT_FALSE(streamId.isEmpty()) << reply.value.toMap().value(QStringLiteral("error")).toString().toStdString();

    auto stream = streams.stream(streamId);
    ASSERT_TRUE(stream);
    auto track = stream->firstVideoTrack();
    ASSERT_TRUE(track);
    std::optional<VideoFrame> seen;
    QObject::connect(track.get(), &VideoTrack::frameReady, [&](const VideoFrame& f) { seen = f; });
    ASSERT_TRUE(waitUntil([&] { return seen.has_value(); }));
    EXPECT_EQ(seen->width, 1920);
    EXPECT_EQ(pixelAt(*seen, 10, 10), kBlue);

    // Releasing forgets the stream and ends its track. The test's own pointer keeps the track
    // alive long enough to ask it.
    streams.releaseStream(streamId);
    EXPECT_FALSE(streams.stream(streamId));
    EXPECT_TRUE(track->isEnded());
}
