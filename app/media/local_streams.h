#pragma once
// The local media streams of this desk: the screen-cast streams the display capture feeds,
// kept by id until their capture stops, so that the session's peer can find the stream the
// host chose and add its track.
#include "media/screen_cast_tracks.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>

namespace fv {

class MediaStream;

class LocalStreams : public ScreenCastTracks {
public:
    std::shared_ptr<VideoFrameSink> createScreenCastTrack(const QString& streamId, const QString& trackId) override;
    void releaseStream(const QString& streamId) override;

    // The stream under `streamId`, or null when there is none (never made, or released).
    std::shared_ptr<MediaStream> stream(const QString& streamId) const;

    // The one set of local streams of the process.
    static LocalStreams& instance();

private:
    mutable std::mutex m_mutex;
    std::map<QString, std::shared_ptr<MediaStream>> m_streams;
};

// The method channel of the app executable's screen capture: sources, thumbnails, captures.
QString displayMediaChannelName();

// Ends a shared screen of this desk: stops the tracks of the stream under `streamId`, forgets
// it, and tells the native display capture on its method channel to stop capturing
// for it ("streamDispose"; not awaited, and a side without that method is left as it is).
void stopCaptureStream(const QString& streamId);

} // namespace fv
