/*
 * Media tracks with an enabled flag and an ended flag, and the streams that group them. A frame
 * pushed into a local video track goes first to its outputs on the calling thread, then to the app
 * through a slot for one frame, emptied by a call queued to the track object's thread. A newer
 * frame replaces one still waiting there, so a slow app skips frames instead of piling them up.
 */
#include "media/media_stream.h"

#include <QMetaObject>
#include <QUuid>
#include <algorithm>

namespace fv {

QString newMediaId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

MediaStreamTrack::MediaStreamTrack(MediaKind kind, const QString& id, bool remote)
    : m_kind(kind), m_id(id.isEmpty() ? newMediaId() : id), m_remote(remote)
{
}

MediaStreamTrack::~MediaStreamTrack() = default;

void MediaStreamTrack::setEnabled(bool enabled)
{
    // The exchange reads and sets in one atomic step, so setting the same value again emits
    // nothing, even with concurrent callers.
    if (m_enabled.exchange(enabled) != enabled)
        Q_EMIT enabledChanged(enabled);
}

QString MediaStreamTrack::readyState() const
{
    return m_ended.load() ? QStringLiteral("ended") : QStringLiteral("live");
}

void MediaStreamTrack::stop()
{
    // Only the call that finds the flag unset emits; later ones do nothing.
    if (!m_ended.exchange(true))
        Q_EMIT ended();
}

VideoTrack::VideoTrack(const QString& id, bool remote) : MediaStreamTrack(MediaKind::Video, id, remote) {}

VideoTrack::~VideoTrack() = default;

void VideoTrack::deliverToApp(const VideoFrame& frame)
{
    std::lock_guard lock(m_mutex);
    if (m_pending)
        m_superseded.fetch_add(1);
    m_pending = frame;
    // One queued call serves every frame that comes before it runs: three quick frames post once,
    // count two as superseded and deliver the third.
    if (m_posted)
        return;
    m_posted = true;
    QMetaObject::invokeMethod(this, &VideoTrack::takePending, Qt::QueuedConnection);
}

void VideoTrack::takePending()
{
    std::optional<VideoFrame> frame;
    {
        std::lock_guard lock(m_mutex);
        frame.swap(m_pending);
        // Cleared under the same lock as the swap, so a frame arriving later posts a new call
        // instead of being left in the slot.
        m_posted = false;
    }
    if (!frame)
        return;
    // Outside the lock, so a slow frameReady slot does not hold up deliverToApp.
    m_latest = std::move(*frame);
    m_delivered.fetch_add(1);
    Q_EMIT frameReady(m_latest);
}

LocalVideoTrack::LocalVideoTrack(const QString& id) : VideoTrack(id, false) {}

LocalAudioTrack::LocalAudioTrack(const QString& id, const QString& source)
    : MediaStreamTrack(MediaKind::Audio, id, false), m_source(source)
{
}

LocalAudioTrack::~LocalAudioTrack() = default;

LocalVideoTrack::~LocalVideoTrack() = default;

void LocalVideoTrack::pushFrame(const VideoFrame& frame)
{
    if (isEnded() || !frame.isValid()) {
        m_rejected.fetch_add(1);
        return;
    }
    // Frames dropped while disabled are not counted as rejected.
    if (!enabled())
        return;
    std::vector<std::shared_ptr<VideoFrameSink>> outputs;
    {
        std::lock_guard lock(m_outputsMutex);
        // The copy keeps each output alive during the push and lets an output call addOutput or
        // removeOutput without a deadlock. An output removed meanwhile may still get this frame.
        outputs = m_outputs;
    }
    for (const auto& output : outputs)
        output->pushFrame(frame);
    deliverToApp(frame);
}

void LocalVideoTrack::addOutput(const std::shared_ptr<VideoFrameSink>& output)
{
    std::lock_guard lock(m_outputsMutex);
    if (std::find(m_outputs.begin(), m_outputs.end(), output) == m_outputs.end())
        m_outputs.push_back(output);
}

void LocalVideoTrack::removeOutput(const VideoFrameSink* output)
{
    std::lock_guard lock(m_outputsMutex);
    std::erase_if(m_outputs, [&](const auto& o) { return o.get() == output; });
}

MediaStream::MediaStream(const QString& id) : m_id(id.isEmpty() ? newMediaId() : id) {}

void MediaStream::addTrack(const std::shared_ptr<MediaStreamTrack>& track)
{
    if (track && std::find(m_tracks.begin(), m_tracks.end(), track) == m_tracks.end())
        m_tracks.push_back(track);
}

void MediaStream::removeTrack(const std::shared_ptr<MediaStreamTrack>& track)
{
    std::erase(m_tracks, track);
}

std::vector<std::shared_ptr<MediaStreamTrack>> MediaStream::getVideoTracks() const
{
    std::vector<std::shared_ptr<MediaStreamTrack>> result;
    std::copy_if(m_tracks.begin(), m_tracks.end(), std::back_inserter(result),
                 [](const auto& t) { return t->kind() == MediaKind::Video; });
    return result;
}

std::vector<std::shared_ptr<MediaStreamTrack>> MediaStream::getAudioTracks() const
{
    std::vector<std::shared_ptr<MediaStreamTrack>> result;
    std::copy_if(m_tracks.begin(), m_tracks.end(), std::back_inserter(result),
                 [](const auto& t) { return t->kind() == MediaKind::Audio; });
    return result;
}

std::shared_ptr<VideoTrack> MediaStream::firstVideoTrack() const
{
    // Chosen by class, not by kind(), in the order the tracks were added.
    for (const auto& track : m_tracks)
        if (auto video = std::dynamic_pointer_cast<VideoTrack>(track))
            return video;
    return nullptr;
}

} // namespace fv
