#pragma once
// Grabs a rectangle of the root window into BGRx frames: through a MIT-SHM segment when the
// server offers it (no pixels through the socket), else with a plain GetImage; the pointer
// is drawn in from XFixes' cursor image.
#include "capture/x11_connection.h"
#include "media/video_frame.h"

#include <QRect>
#include <array>
#include <cstdint>

namespace fv::x11 {

// The pointer's image (premultiplied ARGB, one 32-bit value a pixel) at its place on the root
// window, its hot spot already subtracted.
struct CursorImage {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    const uint32_t* pixels = nullptr;
};

// Draws `cursor` over `frame`, whose top left corner is at `origin` on the root window.
void drawCursor(VideoFrame& frame, const CursorImage& cursor, QPoint origin);

class FrameGrabber {
public:
    explicit FrameGrabber(const Connection& conn, bool withCursor = true);
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    // Grabs `rect` (clipped to the root window) into `frame`, reusing its buffer when nobody
    // else holds it. Returns false when nothing could be grabbed (an empty rectangle, an X
    // error, a broken connection).
    bool grab(const QRect& rect, VideoFrame& frame);

    bool usesShm() const { return m_shmAddr != nullptr; }

private:
    bool ensureShm(size_t bytes);
    void releaseShm();
    bool grabShm(const QRect& rect, uint8_t* out, int stride);
    bool grabPlain(const QRect& rect, uint8_t* out, int stride);
    void overlayCursor(VideoFrame& frame, QPoint origin);
    QByteArray& takeBuffer(qsizetype size);

    const Connection& m_conn;
    bool m_withCursor;
    bool m_shmWanted;
    uint32_t m_shmSeg = 0;
    int m_shmId = -1;
    uint8_t* m_shmAddr = nullptr;
    size_t m_shmSize = 0;
    // Frames go out sharing these buffers; one is written again only once every frame made
    // from it has been let go, so a frame never changes under its holder.
    std::array<QByteArray, 3> m_buffers;
};

} // namespace fv::x11
