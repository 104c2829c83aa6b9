/*
 * Keeps screen-cast streams by id in a map behind a mutex, each made with one video track that
 * takes the captured frames. Making a stream under an id in use replaces the old one, and
 * releasing a stream removes its entry; both stop the old tracks after the lock is freed.
 * stopCaptureStream does the same from this side and then notifies the native capture.
 */
#include "media/local_streams.h"

#include "media/media_stream.h"
#include "platform/async.h"
#include "platform/method_channel.h"

#include <QVariantMap>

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
        // A new id gets an empty slot from operator[], so `replaced` stays null.
        replaced = std::move(slot);
        slot = stream;
    }
    // Outside the lock, because stop() emits a signal and a directly connected slot may call back
    // into this class, whose mutex is not recursive.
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

QString displayMediaChannelName()
{
    return QStringLiteral("com.farolivent/display-media");
}

void stopCaptureStream(const QString& streamId)
{
    auto& streams = LocalStreams::instance();
    if (const auto stream = streams.stream(streamId))
        for (const auto& track : stream->getTracks())
            track->stop();
    streams.releaseStream(streamId);
    // Without this the native side would go on grabbing the screen for a stream nobody reads.
    MethodChannel* channel = MethodChannels::instance().channel(displayMediaChannelName());
    auto disposing = channel->invoke(QStringLiteral("streamDispose"),
                                     QVariantMap{{QStringLiteral("streamId"), streamId}});
    // The call is handed over as a parameter, not a capture: parameters live in the coroutine
    // frame, while the lambda object is gone after this statement.
    startDetached(
        [](QCoro::Task<MethodResult> call) -> QCoro::Task<void> { co_await std::move(call); }(std::move(disposing)),
        reportDetachedFailure(QStringLiteral("Releasing a screen stream")));
}

} // namespace fv
