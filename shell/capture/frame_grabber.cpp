#include "capture/frame_grabber.h"

#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstring>

namespace fv::x11 {

void drawCursor(VideoFrame& frame, const CursorImage& cursor, QPoint origin)
{
    if (!cursor.pixels || cursor.width <= 0 || cursor.height <= 0 || !frame.isValid())
        return;
    const int left = cursor.x - origin.x();
    const int top = cursor.y - origin.y();
    const int x0 = std::max(0, left);
    const int y0 = std::max(0, top);
    const int x1 = std::min(frame.width, left + cursor.width);
    const int y1 = std::min(frame.height, top + cursor.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    auto* base = reinterpret_cast<uint8_t*>(frame.data.data());
    for (int y = y0; y < y1; ++y) {
        const uint32_t* src = cursor.pixels + size_t(y - top) * cursor.width + (x0 - left);
        uint8_t* dst = base + size_t(y) * frame.stride + size_t(x0) * 4;
        for (int x = x0; x < x1; ++x, ++src, dst += 4) {
            const uint32_t p = *src;
            const uint32_t a = p >> 24;
            if (a == 0)
                continue;
            const uint32_t inv = 255 - a;
            // Premultiplied source over the frame; frame bytes are B, G, R, x.
            dst[0] = uint8_t((p & 0xff) + (dst[0] * inv + 127) / 255);
            dst[1] = uint8_t(((p >> 8) & 0xff) + (dst[1] * inv + 127) / 255);
            dst[2] = uint8_t(((p >> 16) & 0xff) + (dst[2] * inv + 127) / 255);
        }
    }
}

FrameGrabber::FrameGrabber(const Connection& conn, bool withCursor)
    : m_conn(conn), m_withCursor(withCursor && conn.hasXFixes()), m_shmWanted(conn.hasShm())
{
}

FrameGrabber::~FrameGrabber() { releaseShm(); }

void FrameGrabber::releaseShm()
{
    if (m_shmAddr) {
        if (!m_conn.broken()) {
            xcb_shm_detach(m_conn.get(), m_shmSeg);
            xcb_flush(m_conn.get());
        }
        shmdt(m_shmAddr);
    }
    m_shmAddr = nullptr;
    m_shmSize = 0;
}

bool FrameGrabber::ensureShm(size_t bytes)
{
    if (m_shmAddr && m_shmSize >= bytes)
        return true;
    releaseShm();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const uint32_t seg = xcb_generate_id(m_conn.get());
    xcb_generic_error_t* error = xcb_request_check(m_conn.get(), xcb_shm_attach_checked(m_conn.get(), seg, uint32_t(id), 0));
    // Marked for removal at once: it goes away when both sides have detached, even after a crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(addr);
        return false;
    }
    m_shmSeg = seg;
    m_shmId = id;
    m_shmAddr = static_cast<uint8_t*>(addr);
    m_shmSize = bytes;
    return true;
}

bool FrameGrabber::grabShm(const QRect& rect, uint8_t* out, int stride)
{
    const size_t bytes = size_t(rect.width()) * rect.height() * 4;
    if (!ensureShm(bytes))
        return false;
    auto r = reply<xcb_shm_get_image_reply_t>(m_conn.get(), xcb_shm_get_image_reply,
        xcb_shm_get_image(m_conn.get(), m_conn.root(), int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
            uint16_t(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_shmSeg, 0));
    if (!r)
        return false;
    const int srcStride = rect.width() * 4;
    if (srcStride == stride) {
        std::memcpy(out, m_shmAddr, bytes);
    } else {
        for (int y = 0; y < rect.height(); ++y)
            std::memcpy(out + size_t(y) * stride, m_shmAddr + size_t(y) * srcStride, size_t(srcStride));
    }
    return true;
}

bool FrameGrabber::grabPlain(const QRect& rect, uint8_t* out, int stride)
{
    auto r = reply<xcb_get_image_reply_t>(m_conn.get(), xcb_get_image_reply,
        xcb_get_image(m_conn.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, m_conn.root(), int16_t(rect.x()), int16_t(rect.y()),
            uint16_t(rect.width()), uint16_t(rect.height()), ~0u));
    if (!r)
        return false;
    const int srcStride = rect.width() * 4;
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
    const QRect rect = wanted.intersected(rootRect);
    if (rect.isEmpty())
        return false;

    const int stride = rect.width() * 4;
    QByteArray& buffer = takeBuffer(qsizetype(stride) * rect.height());
    auto* out = reinterpret_cast<uint8_t*>(buffer.data());
    bool ok = false;
    if (m_shmWanted) {
        ok = grabShm(rect, out, stride);
        if (!ok && !m_conn.broken() && !m_shmAddr)
            m_shmWanted = false; // no segment could be attached: go on without MIT-SHM
    }
    if (!ok && !m_shmWanted)
        ok = grabPlain(rect, out, stride);
    if (!ok)
        return false;

    VideoFrame grabbed;
    grabbed.data = std::move(buffer); // held once, so drawing the pointer copies nothing
    grabbed.width = rect.width();
    grabbed.height = rect.height();
    grabbed.stride = stride;
    grabbed.timestampUs = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
    if (m_withCursor)
        overlayCursor(grabbed, rect.topLeft());
    buffer = grabbed.data;
    frame = std::move(grabbed);
    return true;
}

void FrameGrabber::overlayCursor(VideoFrame& frame, QPoint origin)
{
    auto r = reply<xcb_xfixes_get_cursor_image_reply_t>(
        m_conn.get(), xcb_xfixes_get_cursor_image_reply, xcb_xfixes_get_cursor_image(m_conn.get()));
    if (!r)
        return;
    CursorImage cursor;
    cursor.x = r->x - r->xhot;
    cursor.y = r->y - r->yhot;
    cursor.width = r->width;
    cursor.height = r->height;
    if (xcb_xfixes_get_cursor_image_cursor_image_length(r.get()) < cursor.width * cursor.height)
        return;
    cursor.pixels = xcb_xfixes_get_cursor_image_cursor_image(r.get());
    drawCursor(frame, cursor, origin);
}

} // namespace fv::x11
