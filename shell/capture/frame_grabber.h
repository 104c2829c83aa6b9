#pragma once
// Grabs a rectangle of the root window into BGRx frames: through MIT-SHM when the server offers
// it, else with a plain GetImage; the pointer is drawn in from XFixes' cursor image. With
// MIT-SHM the server writes into one of a small pool of shared-memory segments and the frame
// carries that segment itself, no copy made: the segment is written again only once every
// copy of the frame has been let go.
#include "capture/x11_connection.h"
#include "media/video_frame.h"

#include <QRect>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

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

struct ShmSegment;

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

    bool usesShm() const { return m_shmWanted && !m_segments.empty(); }
    // Segments made so far: the encoder holds a few frames, so a running capture settles on a
    // handful; at most kMaxSegments stay with the grabber, those beyond belong to their frames.
    int segmentsMade() const { return m_segmentsMade; }
    static constexpr int kMaxSegments = 8;

private:
    std::shared_ptr<ShmSegment> freeSegment(size_t bytes);
    void forget(const std::shared_ptr<ShmSegment>& segment);
    std::shared_ptr<ShmSegment> grabShm(const QRect& rect);
    bool grabPlain(const QRect& rect, uint8_t* out, int stride);
    void overlayCursor(uint8_t* pixels, int width, int height, int stride, QPoint origin);
    QByteArray& takeBuffer(qsizetype size);

    const Connection& m_conn;
    bool m_withCursor;
    bool m_shmWanted;
    // Attached to the server; frames share them, and one is lent out again only once it is
    // back (no frame holds it), so a frame never changes under its holder.
    std::vector<std::shared_ptr<ShmSegment>> m_segments;
    int m_segmentsMade = 0;
    // Without MIT-SHM frames own copies; the same rule holds for these buffers.
    std::array<QByteArray, 3> m_buffers;
};

} // namespace fv::x11
