#include "media/local_streams.h"

#include "media/media_stream.h"

namespace fv {

std::shared_ptr<VideoFrameSink> LocalStreams::createScreenCastTrack(const QString& streamId, const QString& trackId)
{
    auto track = std::make_shared<LocalVideoTrack>(trackId);
    auto stream = std::make_shared<MediaStream>(streamId);
    stream->addTrack(track);
    std::shared_ptr<MediaStream> replaced;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_streams[streamId];
        replaced = std::move(slot);
        slot = stream;
    }
    if (replaced)
        for (const auto& t : replaced->getTracks())
            t->stop();
    return track;
}

void LocalStreams::releaseStream(const QString& streamId)
{
    std::shared_ptr<MediaStream> released;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_streams.find(streamId);
        if (it == m_streams.end())
            return;
        released = std::move(it->second);
        m_streams.erase(it);
    }
    // A stopped track takes no more frames, even from a capture thread still holding it.
    for (const auto& t : released->getTracks())
        t->stop();
}

std::shared_ptr<MediaStream> LocalStreams::stream(const QString& streamId) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_streams.find(streamId);
    return it == m_streams.end() ? nullptr : it->second;
}

LocalStreams& LocalStreams::instance()
{
    static LocalStreams streams;
    return streams;
}

} // namespace fv
