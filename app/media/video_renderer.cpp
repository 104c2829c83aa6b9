/*
 * Follows the first video track of one stream: setSource swaps stream and track, and attach
 * subscribes to the new track's frames. Frames are not stored here: frame() and hasPicture() ask
 * the track, and only the size is kept, to announce its changes.
 */
#include "media/video_renderer.h"

namespace fv {

VideoRenderer::VideoRenderer(QObject* parent) : QObject(parent) {}

VideoRenderer::~VideoRenderer()
{
    QObject::disconnect(m_connection);
}

QString VideoRenderer::sourceId() const
{
    return m_stream ? m_stream->id() : QString();
}

void VideoRenderer::setSource(std::shared_ptr<MediaStream> stream)
{
    if (stream == m_stream)
        return;
    // Must come before attach overwrites m_connection, or the old track would go on calling
    // onFrame.
    QObject::disconnect(m_connection);
    m_stream = std::move(stream);
    m_track = m_stream ? m_stream->firstVideoTrack() : nullptr;
    attach();
    Q_EMIT sourceChanged();
}

void VideoRenderer::attach()
{
    QSize size(0, 0);
    if (m_track) {
        m_connection = connect(m_track.get(), &VideoTrack::frameReady, this, &VideoRenderer::onFrame);
        size = m_track->frameSize();
    }
    if (size != m_size) {
        m_size = size;
        Q_EMIT sizeChanged(m_size);
    }
}

void VideoRenderer::onFrame(const VideoFrame& frame)
{
    const QSize size(frame.width, frame.height);
    // The size is updated first, so slots on frameChanged already read the new width() and
    // height().
    if (size != m_size) {
        m_size = size;
        Q_EMIT sizeChanged(m_size);
    }
    Q_EMIT frameChanged();
}

VideoFrame VideoRenderer::frame() const
{
    return m_track ? m_track->latestFrame() : VideoFrame();
}

bool VideoRenderer::hasPicture() const
{
    return m_track && m_track->latestFrame().isValid();
}

} // namespace fv
