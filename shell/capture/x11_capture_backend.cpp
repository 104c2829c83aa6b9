/*
 * Produces the list of shareable screens and windows and their PNG thumbnails. The coroutines hand
 * copies of their arguments to listNow or thumbnailNow in the background, and each of those opens
 * a connection and a grabber for that one call. A source's geometry then passes through
 * grabThumbnail to thumbnailPng. A display that cannot be opened or a picture that cannot be taken
 * yields an empty result, not an exception.
 */
#include "capture/x11_capture_backend.h"

#include "capture/desktop_sources.h"
#include "capture/frame_grabber.h"
#include "capture/x11_screen_capturer.h"
#include "platform/async.h"

#include <QBuffer>
#include <QImage>

namespace fv {

QByteArray thumbnailPng(const VideoFrame& frame, QSize size)
{
    if (!frame.isValid() || size.isEmpty())
        return {};
    // Wraps the frame's bytes without copying, so `frame` must outlive the image. RGB32 matches B,
    // G, R, x bytes on a little-endian machine.
    const QImage image(reinterpret_cast<const uchar*>(frame.data.constData()), frame.width, frame.height, frame.stride,
                       QImage::Format_RGB32);
    // A 1920x1080 frame fitted into 320x240 comes out as 320x180.
    const QImage scaled = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!scaled.save(&out, "PNG"))
        return {};
    return png;
}

namespace {
QByteArray grabThumbnail(x11::FrameGrabber& grabber, const QRect& rect, QSize size)
{
    // An empty size means no thumbnails are wanted, so the grab is skipped as well.
    if (size.isEmpty())
        return {};
    VideoFrame frame;
    if (!grabber.grab(rect, frame))
        return {};
    return thumbnailPng(frame, size);
}
} // namespace

std::vector<SourceInfo> X11CaptureBackend::listNow(const QString& displayName, bool screens, bool windows, QSize size)
{
    std::vector<SourceInfo> out;
    std::unique_ptr<x11::Connection> conn;
    try {
        conn = std::make_unique<x11::Connection>(displayName);
    } catch (const x11::X11Error&) {
        return out;
    }
    // Declared after `conn` so that it is destroyed first, while its segments can still be
    // detached. Thumbnails are made without the pointer.
    x11::FrameGrabber grabber(*conn, false);
    std::vector<x11::DesktopSource> sources;
    if (screens)
        sources = x11::listScreens(*conn);
    if (windows) {
        auto list = x11::listWindows(*conn);
        sources.insert(sources.end(), list.begin(), list.end());
    }
    for (const auto& s : sources) {
        SourceInfo info;
        info.id = s.id;
        info.name = s.name;
        info.screen = s.isScreen();
        // Cut from the root window at the source's geometry, so whatever covers a window appears
        // in its picture. A failed grab leaves the thumbnail empty but the source listed.
        info.thumbnail = grabThumbnail(grabber, s.geometry, size);
        out.push_back(std::move(info));
    }
    return out;
}

QByteArray X11CaptureBackend::thumbnailNow(const QString& displayName, const QString& sourceId, QSize size)
{
    std::unique_ptr<x11::Connection> conn;
    try {
        conn = std::make_unique<x11::Connection>(displayName);
    } catch (const x11::X11Error&) {
        return {};
    }
    x11::FrameGrabber grabber(*conn, false);
    // An id that parses as a window is never looked up among the screens, even when that window is
    // gone.
    if (auto window = x11::windowFromSourceId(sourceId)) {
        const auto rect = x11::windowRect(*conn, *window);
        return rect ? grabThumbnail(grabber, *rect, size) : QByteArray();
    }
    for (const auto& s : x11::listScreens(*conn))
        if (s.id == sourceId)
            return grabThumbnail(grabber, s.geometry, size);
    return {};
}

// Each task is made in a statement of its own: with GCC 12 a capturing lambda made inside the
// co_await expression had its QString captures released twice.
QCoro::Task<std::vector<SourceInfo>> X11CaptureBackend::listSources(bool screens, bool windows, QSize size)
{
    // The lambda captures the display name by value and not `this`, so the background work does
    // not touch the backend object.
    auto work = runInBackground(
        [display = m_displayName, screens, windows, size] { return listNow(display, screens, windows, size); });
    co_return co_await std::move(work);
}

QCoro::Task<QByteArray> X11CaptureBackend::thumbnail(QString sourceId, QSize size)
{
    auto work = runInBackground(
        [display = m_displayName, sourceId, size] { return thumbnailNow(display, sourceId, size); });
    co_return co_await std::move(work);
}

std::unique_ptr<ScreenCapturer> X11CaptureBackend::createCapturer(std::shared_ptr<VideoFrameSink> sink)
{
    return std::make_unique<X11ScreenCapturer>(std::move(sink), m_displayName);
}

} // namespace fv
