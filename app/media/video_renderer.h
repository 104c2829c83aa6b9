#pragma once
// The client's video renderer: shows one media stream's first video track. The host shows its
// own capture, the controller the received stream; screens read the latest frame and repaint on
// `frameChanged`. Width and height are those of the latest frame (0 before the first).
#include "media/media_stream.h"

#include <QObject>
#include <QSize>
#include <memory>

namespace fv {

class VideoRenderer : public QObject {
    Q_OBJECT
public:
    explicit VideoRenderer(QObject* parent = nullptr);
    ~VideoRenderer() override;

    // The stream shown; none detaches the picture. Setting the same stream again changes nothing.
    void setSource(std::shared_ptr<MediaStream> stream);
    std::shared_ptr<MediaStream> source() const { return m_stream; }
    QString sourceId() const;

    // The latest frame of the shown track (invalid before the first, and after the source is detached).
    VideoFrame frame() const;
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    QSize frameSize() const { return m_size; }
    int rotation() const { return 0; }
    // A source is attached and it has delivered a frame.
    bool hasPicture() const;

    // Releases the source; the renderer stays usable.
    void dispose() { setSource(nullptr); }

Q_SIGNALS:
    void sourceChanged();
    // Once per delivered frame, on the App's thread.
    void frameChanged();
    // The frame size changed (also to 0x0 when the source is detached).
    void sizeChanged(QSize size);

private:
    void attach();
    void onFrame(const VideoFrame& frame);

    std::shared_ptr<MediaStream> m_stream;
    std::shared_ptr<VideoTrack> m_track;
    QMetaObject::Connection m_connection;
    QSize m_size{0, 0};
};

} // namespace fv
