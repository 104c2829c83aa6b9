#pragma once
// The receiving chains attached to webrtcbin's source pads: VP8 RTP decoded to BGRx frames
// for a remote video track (handed to the App's thread, latest frame wins), and Opus RTP
// played on the default audio output (or a given one), muted while the remote audio track is
// disabled.
#include "media/media_stream.h"

#include <memory>

typedef struct _GstElement GstElement;

namespace fv {

namespace gst {
class FrameMeter;
}

class VideoReceiver {
public:
    explicit VideoReceiver(std::shared_ptr<VideoTrack> track);
    ~VideoReceiver();
    // The bin (floating until added to a pipeline), with a sink pad for RTP.
    GstElement* bin() const { return m_bin; }

    struct Stats {
        int frameWidth = 0;
        int frameHeight = 0;
        double framesPerSecond = 0;
        quint64 framesDecoded = 0;
        quint64 framesDropped = 0;
        quint64 freezeCount = 0;
        double totalFreezesDuration = 0;
    };
    Stats stats() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    GstElement* m_bin = nullptr;
};

class AudioReceiver {
public:
    // `output` (taken over) plays the sound; none: the default output.
    AudioReceiver(std::shared_ptr<MediaStreamTrack> track, GstElement* output = nullptr);
    ~AudioReceiver();
    GstElement* bin() const { return m_bin; }

private:
    std::shared_ptr<MediaStreamTrack> m_track;
    GstElement* m_bin = nullptr;
    GstElement* m_volume = nullptr;
    QMetaObject::Connection m_connection;
};

} // namespace fv
