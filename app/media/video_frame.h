#pragma once
// A video frame as the capture produces it and the video track consumes it.
#include <QByteArray>
#include <QtGlobal>
#include <memory>

namespace fv {

struct VideoFrame {
    // BGRx, 4 bytes a pixel, rows of `stride` bytes. The bytes may belong to `owner` (a
    // capture's shared-memory segment wrapped without a copy): whoever keeps the pixels keeps
    // the whole frame, never `data` alone.
    QByteArray data;
    int width = 0;
    int height = 0;
    int stride = 0;
    qint64 timestampUs = 0; // capture time on the monotonic clock, microseconds
    // Holds the memory `data` points into when `data` does not own it; letting the last copy
    // of the frame go hands that memory back to whoever lent it.
    std::shared_ptr<const void> owner;

    bool isValid() const
    {
        return width > 0 && height > 0 && stride >= width * 4 && data.size() >= qint64(stride) * height;
    }
};

// Something that takes frames; push may be called from any thread.
class VideoFrameSink {
public:
    virtual ~VideoFrameSink() = default;
    virtual void pushFrame(const VideoFrame& frame) = 0;
};

} // namespace fv
