#pragma once
// A video frame as the capture produces it and the video track consumes it.
#include <QByteArray>
#include <QtGlobal>

namespace fv {

struct VideoFrame {
    QByteArray data;        // BGRx, 4 bytes a pixel, rows of `stride` bytes
    int width = 0;
    int height = 0;
    int stride = 0;
    qint64 timestampUs = 0; // capture time on the monotonic clock, microseconds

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
