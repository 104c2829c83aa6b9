// The renderer follows its stream's first video track: frames, size, switching and detaching.
#include "media/media_stream.h"
#include "media/video_renderer.h"
#include "support/async_test.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace fv;

namespace {

// Rows are packed with no padding, four bytes to a pixel, so 64 by 32 makes a stride of 256 and
// 8192 bytes of data.
VideoFrame solidFrame(int width, int height)
{
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = width * 4;
    frame.data = QByteArray(frame.stride * height, char(0x40));
    return frame;
}

// The track returned is the very one inside the stream, so a frame pushed into it is a frame of
// that stream. Id "a" gives the track id "a-video".
std::pair<std::shared_ptr<MediaStream>, std::shared_ptr<LocalVideoTrack>> streamWithTrack(const QString& id)
{
    auto stream = std::make_shared<MediaStream>(id);
    auto track = std::make_shared<LocalVideoTrack>(id + QStringLiteral("-video"));
    stream->addTrack(track);
    return {stream, track};
}

} // namespace

TEST(VideoRenderer, ShowsFramesOfItsSourceAndForgetsThemWhenDetached)
{
    VideoRenderer renderer;
    EXPECT_FALSE(renderer.hasPicture());
    auto [first, firstTrack] = streamWithTrack(QStringLiteral("a"));
    auto [second, secondTrack] = streamWithTrack(QStringLiteral("b"));
    QSignalSpy frames(&renderer, &VideoRenderer::frameChanged);
    QSignalSpy sizes(&renderer, &VideoRenderer::sizeChanged);

    renderer.setSource(first);
    firstTrack->pushFrame(solidFrame(64, 32));
    ASSERT_TRUE(fvtest::waitUntil([&] { return renderer.hasPicture(); }));
    EXPECT_EQ(renderer.frameSize(), QSize(64, 32));
    EXPECT_EQ(renderer.frame().width, 64);
    EXPECT_EQ(sizes.count(), 1);

    // Another stream: frames of the old one no longer reach the renderer.
    renderer.setSource(second);
    EXPECT_EQ(renderer.sourceId(), QStringLiteral("b"));
    EXPECT_EQ(renderer.frameSize(), QSize(0, 0));
    // Counted after the switch, so a frameChanged that setSource itself may emit is left out of
    // the comparison below.
    const int before = frames.count();
    firstTrack->pushFrame(solidFrame(64, 32));
    secondTrack->pushFrame(solidFrame(16, 8));
    ASSERT_TRUE(fvtest::waitUntil([&] { return renderer.hasPicture(); }));
    // Runs what is still queued, so a late frame of the first stream would be counted before the
    // exact comparison. Both streams pushed one frame and just one may arrive.
    QCoreApplication::processEvents();
    EXPECT_EQ(frames.count(), before + 1);
    EXPECT_EQ(renderer.frameSize(), QSize(16, 8));

    // The second stream is still attached and showing 16 by 8 here, so the empty results below
    // come from dispose alone.
    renderer.dispose();
    EXPECT_FALSE(renderer.hasPicture());
    EXPECT_EQ(renderer.frameSize(), QSize(0, 0));
    EXPECT_FALSE(renderer.frame().isValid());
}
