/*
 * Cuts a rectangle out of the root window and turns it into a VideoFrame, with the pointer blended
 * in. A grab first takes a shared segment that no frame holds and lets the server fill it; when
 * none can be attached, it changes for good to plain replies copied into a few reusable buffers.
 * On both paths reference counts decide what may be overwritten, so a frame kept by its consumer
 * costs a new segment or buffer. The pointer is fetched by a later request than the pixels and
 * painted straight into the new frame's memory.
 */
#include "capture/frame_grabber.h"

#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace fv::x11 {

namespace {

void blendCursor(uint8_t* base, int width, int height, int stride, const CursorImage& cursor, QPoint origin)
{
    if (!cursor.pixels || cursor.width <= 0 || cursor.height <= 0 || !base)
        return;
    // Root coordinates become frame coordinates here and may be negative: a cursor at x 95 over an
    // origin of 100 has left = -5, so drawing starts at frame column 0 with source column 5.
    const int left = cursor.x - origin.x();
    const int top = cursor.y - origin.y();
    const int x0 = std::max(0, left);
    const int y0 = std::max(0, top);
    const int x1 = std::min(width, left + cursor.width);
    const int y1 = std::min(height, top + cursor.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int y = y0; y < y1; ++y) {
        const uint32_t* src = cursor.pixels + size_t(y - top) * cursor.width + (x0 - left);
        uint8_t* dst = base + size_t(y) * stride + size_t(x0) * 4;
        for (int x = x0; x < x1; ++x, ++src, dst += 4) {
            const uint32_t p = *src;
            const uint32_t a = p >> 24;
            if (a == 0)
                continue;
            // With premultiplied colour no channel exceeds its alpha, so the sum stays within 255.
            // For alpha 128, colour 64 and frame value 200: inv = 127, (200 * 127 + 127) / 255 =
            // 100, result 164. Adding 127 rounds to nearest.
            const uint32_t inv = 255 - a;
            // Premultiplied source over the frame; frame bytes are B, G, R, x.
            dst[0] = uint8_t((p & 0xff) + (dst[0] * inv + 127) / 255);
            dst[1] = uint8_t(((p >> 8) & 0xff) + (dst[1] * inv + 127) / 255);
            dst[2] = uint8_t(((p >> 16) & 0xff) + (dst[2] * inv + 127) / 255);
        }
    }
}

// A steady clock, unaffected by changes to the system time; only differences between its values
// mean anything.
qint64 monotonicUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void drawCursor(VideoFrame& frame, const CursorImage& cursor, QPoint origin)
{
    if (!frame.isValid())
        return;
    // The non-const data() detaches bytes that are shared or wrapped from outside, so the cursor
    // lands in this frame's own copy and other holders see no change.
    blendCursor(reinterpret_cast<uint8_t*>(frame.data.data()), frame.width, frame.height, frame.stride, cursor, origin);
}

// Our mapping of one segment; the server's attachment is the grabber's to end. The mapping
// goes with the last frame that shows it, also after the grabber is gone.
struct ShmSegment {
    ShmSegment(uint8_t* address, size_t bytes, uint32_t id) : addr(address), size(bytes), seg(id) {}
    ~ShmSegment() { shmdt(addr); }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    uint8_t* const addr;
    const size_t size;
    const uint32_t seg;
};

// Keeps a reference to `conn`, which must outlive the grabber because the destructor still
// detaches segments through it.
FrameGrabber::FrameGrabber(const Connection& conn, bool withCursor)
    : m_conn(conn), m_withCursor(withCursor && conn.hasXFixes()), m_shmWanted(conn.hasShm())
{
}

FrameGrabber::~FrameGrabber()
{
    while (!m_segments.empty())
        forget(m_segments.back());
}

void FrameGrabber::forget(const std::shared_ptr<ShmSegment>& segment)
{
    // Detaching ends only the server's use of the segment. The flush sends the request now, since
    // no later call on this connection is certain to do it.
    if (!m_conn.broken()) {
        xcb_shm_detach(m_conn.get(), segment->seg);
        xcb_flush(m_conn.get());
    }
    std::erase(m_segments, segment);
}

std::shared_ptr<ShmSegment> FrameGrabber::freeSegment(size_t bytes)
{
    std::shared_ptr<ShmSegment> other;
    for (const auto& segment : m_segments) {
        // Held by the pool alone: nobody else can take a new hold on it but this thread.
        if (segment.use_count() != 1)
            continue;
        if (segment->size == bytes) {
            // Whatever the last holder did with the pixels happened before it let go.
            std::atomic_thread_fence(std::memory_order_acquire);
            return segment;
        }
        other = segment;
    }
    // A segment of another size (the window was resized) or, with the pool full, one still
    // held makes room: its holders keep their mapping.
    if (other)
        forget(other);
    else if (int(m_segments.size()) >= kMaxSegments)
        forget(m_segments.front());

    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return nullptr;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    const uint32_t seg = xcb_generate_id(m_conn.get());
    // The checked attach waits for the server's verdict, so a refusal is noticed here and the
    // removal below comes only after the server has attached or failed.
    xcb_generic_error_t* error = xcb_request_check(m_conn.get(),
                                                   xcb_shm_attach_checked(m_conn.get(), seg, uint32_t(id), 0));
    // Marked for removal at once: it goes away when both sides have detached, even after a crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(addr);
        return nullptr;
    }
    auto segment = std::make_shared<ShmSegment>(static_cast<uint8_t*>(addr), bytes, seg);
    m_segments.push_back(segment);
    ++m_segmentsMade;
    return segment;
}

std::shared_ptr<ShmSegment> FrameGrabber::grabShm(const QRect& rect)
{
    const size_t bytes = size_t(rect.width()) * rect.height() * 4;
    auto segment = freeSegment(bytes);
    if (!segment)
        return nullptr;
    auto r = reply<xcb_shm_get_image_reply_t>(
        m_conn.get(), xcb_shm_get_image_reply,
        xcb_shm_get_image(m_conn.get(), m_conn.root(), int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                          uint16_t(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg, 0));
    // On failure the local hold is dropped and the segment, still in the pool, is free for the
    // next grab.
    if (!r)
        return nullptr;
    return segment;
}

bool FrameGrabber::grabPlain(const QRect& rect, uint8_t* out, int stride)
{
    auto r = reply<xcb_get_image_reply_t>(m_conn.get(), xcb_get_image_reply,
                                          xcb_get_image(m_conn.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, m_conn.root(),
                                                        int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                                                        uint16_t(rect.height()), ~0u));
    if (!r)
        return false;
    const int srcStride = rect.width() * 4;
    // Checked before copying, so a short reply cannot make the row loop read past its end.
    if (xcb_get_image_data_length(r.get()) < srcStride * rect.height())
        return false;
    const uint8_t* src = xcb_get_image_data(r.get());
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(out + size_t(y) * stride, src + size_t(y) * srcStride, size_t(srcStride));
    return true;
}

QByteArray& FrameGrabber::takeBuffer(qsizetype size)
{
    for (auto& buffer : m_buffers) {
        if (buffer.size() == size && buffer.isDetached())
            return buffer;
    }
    for (auto& buffer : m_buffers) {
        // Slots not used yet are null and count as free; a detached one of the wrong size is
        // replaced.
        if (buffer.isNull() || buffer.isDetached()) {
            buffer = QByteArray(size, Qt::Uninitialized);
            return buffer;
        }
    }
    // Every buffer is still held elsewhere: replace the first; its holder keeps its copy.
    m_buffers[0] = QByteArray(size, Qt::Uninitialized);
    return m_buffers[0];
}

bool FrameGrabber::grab(const QRect& wanted, VideoFrame& frame)
{
    if (!m_conn.rootIsBgrx() || m_conn.broken())
        return false;
    const QRect rootRect(0, 0, m_conn.screen()->width_in_pixels, m_conn.screen()->height_in_pixels);
    // The server refuses an image request reaching outside the root window. A wanted x of -10 and
    // width of 100 become 0 and 90, so the frame can be smaller than asked; later steps use the
    // clipped size and corner.
    const QRect rect = wanted.intersected(rootRect);
    if (rect.isEmpty())
        return false;

    const int stride = rect.width() * 4;
    const qsizetype bytes = qsizetype(stride) * rect.height();
    // Built apart from `frame`, which keeps its old contents if the grab fails. Until the final
    // move the old frame still holds its memory, so a caller reusing one VideoFrame needs at least
    // two segments or buffers in turn.
    VideoFrame grabbed;
    grabbed.width = rect.width();
    grabbed.height = rect.height();
    grabbed.stride = stride;
    grabbed.timestampUs = monotonicUs();
    if (m_shmWanted) {
        if (auto segment = grabShm(rect)) {
            if (m_withCursor)
                overlayCursor(segment->addr, rect.width(), rect.height(), stride, rect.topLeft());
            // fromRawData only points at the segment, so the bytes stay valid just as long as
            // `owner` holds the mapping.
            grabbed.data = QByteArray::fromRawData(reinterpret_cast<const char*>(segment->addr), bytes);
            grabbed.owner = std::move(segment);
            frame = std::move(grabbed);
            return true;
        }
        if (m_conn.broken())
            return false;
        // An empty pool means the attach itself failed. If segments remain, only this grab fails
        // and the next one tries shared memory again.
        if (m_segments.empty())
            m_shmWanted = false; // no segment could be attached: go on without MIT-SHM
        else
            return false;
    }
    QByteArray& buffer = takeBuffer(bytes);
    auto* out = reinterpret_cast<uint8_t*>(buffer.data());
    if (!grabPlain(rect, out, stride))
        return false;
    if (m_withCursor)
        overlayCursor(out, rect.width(), rect.height(), stride, rect.topLeft());
    // The frame and the pool now share the bytes; takeBuffer sees the buffer as detached again
    // only when the frame's copies are gone.
    grabbed.data = buffer;
    frame = std::move(grabbed);
    return true;
}

void FrameGrabber::overlayCursor(uint8_t* pixels, int width, int height, int stride, QPoint origin)
{
    auto r = reply<xcb_xfixes_get_cursor_image_reply_t>(m_conn.get(), xcb_xfixes_get_cursor_image_reply,
                                                        xcb_xfixes_get_cursor_image(m_conn.get()));
    if (!r)
        return;
    CursorImage cursor;
    cursor.x = r->x - r->xhot;
    cursor.y = r->y - r->yhot;
    cursor.width = r->width;
    cursor.height = r->height;
    if (xcb_xfixes_get_cursor_image_cursor_image_length(r.get()) < cursor.width * cursor.height)
        return;
    // The pixels lie inside the reply `r`, so they must be blended before it is freed on return.
    cursor.pixels = xcb_xfixes_get_cursor_image_cursor_image(r.get());
    blendCursor(pixels, width, height, stride, cursor, origin);
}

} // namespace fv::x11
