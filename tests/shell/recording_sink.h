#pragma once
// A frame sink that keeps the latest frame and counts them; frames arrive on capture threads.
#include "media/video_frame.h"

#include <mutex>

namespace fvtest {

class RecordingSink : public fv::VideoFrameSink {
public:
    void pushFrame(const fv::VideoFrame& frame) override
    {
        std::lock_guard lock(m_mutex);
        m_last = frame;
        ++m_count;
    }
    int count() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    fv::VideoFrame last() const
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

private:
    mutable std::mutex m_mutex;
    fv::VideoFrame m_last;
    int m_count = 0;
};

// The pixel at (x, y) of a BGRx frame as 0xRRGGBB.
inline uint32_t pixelAt(const fv::VideoFrame& frame, int x, int y)
{
    const auto* p = reinterpret_cast<const uint8_t*>(frame.data.constData()) + size_t(y) * frame.stride + size_t(x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

} // namespace fvtest
