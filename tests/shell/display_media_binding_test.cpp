// The display-media binding's constraint handling, replies and capture bookkeeping, over a
// capture backend of the test's own.
#include "capture/display_media_binding.h"
#include "capture/frame_grabber.h"
#include "recording_sink.h"
#include "support/async_test.h"
#include "support/qt_printers.h"

#include <QUuid>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// A capturer whose start stays open until the test calls finishStart, so that the time between a
// request and its answer can be examined. An empty error means that the start succeeded.
class FakeCapturer : public ScreenCapturer {
public:
    void start(int fps, std::optional<QString> sourceId, std::function<void(QString)> onStarted) override
    {
        startedFps = fps;
        startedSource = std::move(sourceId);
        // Kept and not called. A filled pendingStart is also how the fixture's request() knows
        // that a start is waiting for its answer.
        pendingStart = std::move(onStarted);
    }
    void stop(std::function<void()> onStopped) override
    {
        ++stops;
        // The callback is queued so that it runs from the event loop and not inside stop(). A
        // callback that lets go of the capturer then does not delete it while stop() is still on
        // the stack. With the capturer as context, Qt drops the call if the object is gone by
        // then.
        QMetaObject::invokeMethod(
            this,
            [onStopped] {
                if (onStopped)
                    onStopped();
            },
            Qt::QueuedConnection);
    }
    // The member is emptied before the callback runs, so the same start cannot be answered twice
    // even if the callback comes back here or destroys the capturer. There must be a start
    // pending, since calling an empty std::function throws.
    void finishStart(const QString& error) { std::exchange(pendingStart, {})(error); }
    void die(const QString& reason) { Q_EMIT died(reason); }

    // Stays at -1 until start() is called.
    int startedFps = -1;
    std::optional<QString> startedSource;
    std::function<void(QString)> pendingStart;
    int stops = 0;
};

class FakeBackend : public CaptureBackend {
public:
    QCoro::Task<std::vector<SourceInfo>> listSources(bool screens, bool windows, QSize) override
    {
        ++listings;
        std::vector<SourceInfo> out;
        for (const auto& s : sources)
            if ((s.screen && screens) || (!s.screen && windows))
                out.push_back(s);
        co_return out;
    }
    QCoro::Task<QByteArray> thumbnail(QString id, QSize) override
    {
        // Empty bytes mean that there is no picture for the id. The binding has to turn them into
        // a reply without a value.
        co_return id == QLatin1String("left") ? QByteArray("png") : QByteArray();
    }
    std::unique_ptr<ScreenCapturer> createCapturer(std::shared_ptr<VideoFrameSink>) override
    {
        auto c = std::make_unique<FakeCapturer>();
        capturers.push_back(c.get());
        // The binding owns it; tests only look at it while the binding keeps it.
        QObject::connect(c.get(), &QObject::destroyed, &guard, [this, p = c.get()] { std::erase(capturers, p); });
        return c;
    }
    // The newest capturer that still exists, or null if none was made or all have been let go.
    FakeCapturer* last() const { return capturers.empty() ? nullptr : capturers.back(); }

    // Two screens and a window. "right" has no thumbnail bytes, which gives the listing test a
    // source whose reply must leave that key out.
    std::vector<SourceInfo> sources{{QStringLiteral("left"), QStringLiteral("left"), true, QByteArray("L")},
                                    {QStringLiteral("right"), QStringLiteral("right"), true, {}},
                                    {QStringLiteral("window:42"), QStringLiteral("Editor"), false, QByteArray("W")}};
    std::vector<FakeCapturer*> capturers;
    int listings = 0;
    QObject guard; // capturers may outlive the backend in a stop still under way
};

class FakeTracks : public ScreenCastTracks {
public:
    std::shared_ptr<VideoFrameSink> createScreenCastTrack(const QString& streamId, const QString& trackId) override
    {
        made.emplace_back(streamId, trackId);
        return std::make_shared<RecordingSink>();
    }
    void releaseStream(const QString& streamId) override { released.push_back(streamId); }
    std::vector<std::pair<QString, QString>> made;
    std::vector<QString> released;
};

QVariantMap video(QVariant v)
{
    return {
        {QStringLiteral("constraints"), QVariantMap{{QStringLiteral("audio"), false}, {QStringLiteral("video"), v}}}};
}
// The deviceId map is inserted even when it is empty, and that matters: an empty deviceId asks for
// a source that cannot be found, while no deviceId at all means the default screen.
QVariantMap device(QVariant exact, QVariant fps = {})
{
    QVariantMap deviceId;
    if (exact.isValid())
        deviceId.insert(QStringLiteral("exact"), exact);
    QVariantMap m{{QStringLiteral("deviceId"), deviceId}};
    if (fps.isValid())
        m.insert(QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), fps}});
    return m;
}

// The binding is declared after the backend, the tracks and the channel because it is built from
// them. It is also destroyed before them, so they are still there while it shuts down.
class Binding : public ::testing::Test {
protected:
    Binding() : binding(backend, tracks, &captureChannel)
    {
        captureChannel.setAppHandler([this](QString method, QVariant) -> QCoro::Task<MethodResult> {
            appCalls.append(method);
            co_return MethodResult::success();
        });
    }
    // Starts "getDisplayMedia" and lets the fake capturer answer `startError`.
    MethodResult request(const QVariantMap& args, const QString& startError = {})
    {
        // A QCoro task starts running when it is called and goes on to its first real wait. The
        // fake listing does not suspend, so by the next line the capturer exists if the source was
        // accepted.
        auto task = binding.handle(QStringLiteral("getDisplayMedia"), args);
        // A refused request has no capturer, and its task already holds the answer. Otherwise the
        // start must be answered before the await, or the task would never finish.
        if (backend.last() && backend.last()->pendingStart)
            backend.last()->finishStart(startError);
        return await(std::move(task));
    }

    FakeBackend backend;
    FakeTracks tracks;
    MethodChannel captureChannel{QStringLiteral("test/capture")};
    DisplayMediaBinding binding;
    QStringList appCalls;
};

} // namespace

TEST(DisplayMediaConstraints, ReadAsTheBindingDoes)
{
    // lookUp says whether the source must be found in the listing. When it is set without a
    // source, the request cannot be met.
    struct Case {
        const char* what;
        QVariant video;
        int fps;
        std::optional<QString> source;
        bool lookUp;
    };
    // Frame rates are cut to whole numbers, so 15.7 gives 15, and 1e12 is held at kMaxCaptureFps.
    // A rate that is no number falls back to 30. The id 7 is not turned into text: it counts as no
    // id, yet the lookup is still asked for.
    const std::vector<Case> cases{
        {"video true", true, 30, std::nullopt, false},
        {"video 1", 1, 30, std::nullopt, false},
        {"map without deviceId", QVariantMap{{QStringLiteral("cursor"), QStringLiteral("always")}}, 30, std::nullopt,
         false},
        {"map with frame rate only",
         QVariantMap{{QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 15.7}}}}, 15, std::nullopt,
         false},
        {"device with id and rate", device(QStringLiteral("left"), 5.0), 5, QStringLiteral("left"), true},
        {"device without exact", device({}), 30, std::nullopt, true},
        {"device id not a string", device(7), 30, std::nullopt, true},
        {"frame rate not a number", device(QStringLiteral("left"), QStringLiteral("fast")), 30, QStringLiteral("left"),
         true},
        {"frame rate far too high", device(QStringLiteral("left"), 1e12), kMaxCaptureFps, QStringLiteral("left"), true},
        {"video false", false, 30, std::nullopt, true},
        {"video missing", QVariant(), 30, std::nullopt, true},
    };
    for (const auto& c : cases) {
        const auto r = parseDisplayMediaConstraints(video(c.video).value(QStringLiteral("constraints")));
        EXPECT_EQ(r.fps, c.fps) << c.what;
        EXPECT_EQ(r.sourceId, c.source) << c.what;
        EXPECT_EQ(r.lookUp, c.lookUp) << c.what;
    }
}

TEST(CaptureInterval, BelowTwoFramesASecondMeansOne)
{
    // The interval is 1000 divided by the rate in whole numbers: 1000 / 30 gives 33 and 1000 / 60
    // gives 16. A rate of 1000 also gives 16, not 1, so there is an upper limit. Zero and negative
    // rates take the one-second answer and are not divided by.
    const std::vector<std::pair<int, int>> cases{{-5, 1000}, {0, 1000}, {1, 1000}, {2, 500},
                                                 {30, 33},   {60, 16},  {1000, 16}};
    for (const auto& [fps, ms] : cases)
        EXPECT_EQ(captureIntervalMs(fps), ms) << fps;
}

TEST(CursorOverlay, PremultipliedPointerBlendsAndClipsAtTheEdges)
{
    VideoFrame frame;
    frame.width = 4;
    frame.height = 2;
    // Four pixels of four bytes make a row of 16 bytes, and two rows make the 32 bytes below.
    frame.stride = 16;
    frame.data = QByteArray(32, char(0x80)); // mid grey
    // A 2x2 pointer hanging off the frame's right edge: opaque red, half-transparent white,
    // fully transparent, opaque black.
    const uint32_t pixels[] = {0xffff0000, 0x80808080, 0x00000000, 0xff000000};
    // At x = 3 only the pointer's left column is inside: red at (3, 0) and transparent at (3, 1).
    // Without clipping, the right column would land at the start of the next row and, from the
    // last row, past the end of the data.
    x11::CursorImage cursor{3, 0, 2, 2, pixels};
    x11::drawCursor(frame, cursor, QPoint(0, 0));
    EXPECT_EQ(pixelAt(frame, 3, 0), 0xff0000u);
    EXPECT_EQ(pixelAt(frame, 3, 1), 0x808080u); // transparent: unchanged
    EXPECT_EQ(pixelAt(frame, 2, 0), 0x808080u);
    // The origin moves the pointer: at (100, 100) on the root, drawn at (1, 1) in the frame.
    x11::CursorImage moved{100, 100, 2, 2, pixels};
    // 100 - 99 = 1 on both axes. The pointer's lower row falls on y = 2, below a frame of two
    // rows, and is clipped too.
    x11::drawCursor(frame, moved, QPoint(99, 99));
    EXPECT_EQ(pixelAt(frame, 1, 1), 0xff0000u);
    const uint32_t half[] = {0x80808080};
    x11::CursorImage blend{0, 0, 1, 1, half};
    x11::drawCursor(frame, blend, QPoint(0, 0));
    // 128 * 127 / 255 is 63.75, which has to round to 64: 0x80 + 0x40 = 0xc0, where cutting it off
    // would give 0xbf. This pixel was still plain grey, as the first two pointers did not touch
    // it.
    EXPECT_EQ(pixelAt(frame, 0, 0), 0xc0c0c0u); // 0x80 + 0x80 * (127/255)
}

TEST_F(Binding, ListsSourcesAndThumbnails)
{
    // Only screens are asked for, so the window among the three sources must be missing from the
    // reply.
    const auto reply = await(
        binding.handle(QStringLiteral("getSources"),
                       QVariantMap{{QStringLiteral("types"), QStringList{QStringLiteral("screen")}},
                                   {QStringLiteral("thumbnailSize"),
                                    QVariantMap{{QStringLiteral("width"), 256}, {QStringLiteral("height"), 144}}}}));
    const QVariantList sources = reply.value.toMap().value(QStringLiteral("sources")).toList();
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[0].toMap().value(QStringLiteral("type")), QStringLiteral("screen"));
    EXPECT_EQ(sources[0].toMap().value(QStringLiteral("thumbnail")).toByteArray(), QByteArray("L"));
    EXPECT_FALSE(sources[1].toMap().contains(QStringLiteral("thumbnail")));

    EXPECT_EQ(await(binding.handle(QStringLiteral("getThumbnail"),
                                   QVariantMap{{QStringLiteral("sourceId"), QStringLiteral("left")}}))
                  .value.toByteArray(),
              QByteArray("png"));
    EXPECT_FALSE(await(binding.handle(QStringLiteral("getThumbnail"),
                                      QVariantMap{{QStringLiteral("sourceId"), QStringLiteral("gone")}}))
                     .value.isValid());
}

TEST_F(Binding, AnsweredAfterTheCaptureStartedWithStreamAndTrack)
{
    // Listing first lets the binding find "window:42" among the sources it already knows.
    await(binding.handle(QStringLiteral("getSources"), {}));
    auto task = binding.handle(QStringLiteral("getDisplayMedia"), video(device(QStringLiteral("window:42"), 12.0)));
    // The capturer is already there while the reply is still open. The reply may come only after
    // finishStart, with the empty text that stands for success.
    ASSERT_NE(backend.last(), nullptr);
    EXPECT_EQ(backend.last()->startedFps, 12);
    EXPECT_EQ(backend.last()->startedSource, QStringLiteral("window:42"));
    backend.last()->finishStart({});
    const auto reply = await(std::move(task)).value.toMap();

    ASSERT_EQ(tracks.made.size(), 1u);
    // These names refer into tracks.made, so no further capture may be requested while they are in
    // use: a growing vector would move the pair.
    const auto& [streamId, trackId] = tracks.made[0];
    EXPECT_FALSE(QUuid::fromString(streamId).isNull());
    EXPECT_NE(streamId, trackId);
    EXPECT_EQ(reply.value(QStringLiteral("streamId")), streamId);
    EXPECT_EQ(reply.value(QStringLiteral("audioTracks")).toList().size(), 0);
    EXPECT_EQ(reply.value(QStringLiteral("videoTracks")).toList(),
              (QVariantList{QVariantMap{{QStringLiteral("id"), trackId},
                                        {QStringLiteral("kind"), QStringLiteral("video")},
                                        {QStringLiteral("label"), trackId},
                                        {QStringLiteral("enabled"), true},
                                        {QStringLiteral("remote"), true},
                                        {QStringLiteral("readyState"), QStringLiteral("live")}}}));
    EXPECT_EQ(binding.activeCaptures(), 1);

    // Stopping the track stops the capture; disposing of the stream releases it once.
    await(binding.handle(QStringLiteral("trackStop"), QVariantMap{{QStringLiteral("trackId"), trackId}}));
    EXPECT_EQ(binding.activeCaptures(), 0);
    await(binding.handle(QStringLiteral("streamDispose"), QVariantMap{{QStringLiteral("streamId"), streamId}}));
    await(binding.handle(QStringLiteral("streamDispose"), QVariantMap{{QStringLiteral("streamId"), streamId}}));
    EXPECT_EQ(tracks.released, std::vector<QString>{streamId});
    // The App asked for this stop itself, so it gets no "captureStopped" call.
    EXPECT_TRUE(appCalls.isEmpty());
}

TEST_F(Binding, DefaultScreenNeedsNoListing)
{
    const auto reply = request(video(true));
    EXPECT_TRUE(reply.value.toMap().contains(QStringLiteral("streamId")));
    // video: true parses to no source and no lookup, so the capture can start without asking the
    // backend for its list.
    EXPECT_EQ(backend.listings, 0);
    EXPECT_EQ(backend.capturers.size(), 1u);
}

TEST_F(Binding, UnknownOrMissingSourceIsRefusedAndNothingIsMade)
{
    await(binding.handle(QStringLiteral("getSources"), {}));
    // Without a usable id the message shows "(null)" in its place. video: false ends here as well,
    // because it is parsed as a lookup without a source.
    const std::vector<std::pair<QVariantMap, QString>> cases{
        {video(device(QStringLiteral("nope"))), QStringLiteral("No source found for id: nope")},
        {video(device({})), QStringLiteral("No source found for id: (null)")},
        {video(false), QStringLiteral("No source found for id: (null)")},
    };
    for (const auto& [args, text] : cases) {
        const auto reply = request(args);
        EXPECT_EQ(reply.value.toMap(), (QVariantMap{{QStringLiteral("error"), text}}));
    }
    // The source has to be checked before a track or a capturer is made, so a refusal leaves
    // nothing to release.
    EXPECT_TRUE(tracks.made.empty());
    EXPECT_TRUE(backend.capturers.empty());
}

TEST_F(Binding, SourcesAreListedWhenNothingWasListedYet)
{
    const auto reply = request(video(device(QStringLiteral("right"))));
    EXPECT_TRUE(reply.value.toMap().contains(QStringLiteral("streamId")));
    // The binding made this one listing by itself, as the test never called "getSources".
    EXPECT_EQ(backend.listings, 1);
}

TEST_F(Binding, AFailedStartIsAnErrorReplyAndReleasesTheStream)
{
    const auto reply = request(video(true), QStringLiteral("Cannot open the X display"));
    EXPECT_EQ(reply.value.toMap().value(QStringLiteral("error")),
              QStringLiteral("The screen capture could not start: Cannot open the X display"));
    // The track is made before the capturer starts, so a failed start has to release the stream
    // that was already created.
    ASSERT_EQ(tracks.made.size(), 1u);
    EXPECT_EQ(tracks.released, std::vector<QString>{tracks.made[0].first});
    EXPECT_EQ(binding.activeCaptures(), 0);
}

TEST_F(Binding, ACaptureThatDiesIsReportedToTheApp)
{
    request(video(true));
    // The pointer is good only until the binding lets the capturer go, so it must not be used
    // after die().
    FakeCapturer* capturer = backend.last();
    ASSERT_NE(capturer, nullptr);
    capturer->die(QStringLiteral("The shared screen was disconnected"));
    EXPECT_TRUE(waitUntil([&] { return appCalls == QStringList{QStringLiteral("captureStopped")}; }));
    EXPECT_EQ(binding.activeCaptures(), 0);
    // The capturer's stop answers through the event loop, so the object goes some time after the
    // App has been told. The list empties by the destroyed signal.
    EXPECT_TRUE(waitUntil([&] { return backend.capturers.empty(); })); // stopped and let go
}

TEST_F(Binding, StoppingWhileStartingAnswersWithAnError)
{
    auto task = binding.handle(QStringLiteral("getDisplayMedia"), video(true));
    ASSERT_NE(backend.last(), nullptr);
    // finishStart is never called here, so the pending request can end only because stopAll()
    // answers it.
    binding.stopAll();
    const auto reply = await(std::move(task));
    EXPECT_EQ(reply.value.toMap().value(QStringLiteral("error")),
              QStringLiteral("The screen capture was stopped before it started"));
    // The stream made for the unfinished start is released. The App hears nothing on its channel,
    // as the error reply already tells it.
    EXPECT_EQ(tracks.released.size(), 1u);
    EXPECT_TRUE(appCalls.isEmpty());
}
