#pragma once
// Media stream tracks and streams as the W3C API names them. A video track also hands its
// frames to the App's thread for a renderer: the latest frame wins, older undelivered ones are
// dropped. `LocalVideoTrack` is where captured frames enter, from any thread.
#include "media/rtc_types.h"
#include "media/video_frame.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace fv {

class MediaStreamTrack : public QObject {
    Q_OBJECT
public:
    MediaStreamTrack(MediaKind kind, const QString& id, bool remote);
    ~MediaStreamTrack() override;

    QString id() const { return m_id; }
    MediaKind kind() const { return m_kind; }
    bool remote() const { return m_remote; }
    bool enabled() const { return m_enabled.load(); }
    void setEnabled(bool enabled);
    // "live" or "ended".
    QString readyState() const;
    bool isEnded() const { return m_ended.load(); }
    void stop();

Q_SIGNALS:
    void enabledChanged(bool enabled);
    void ended();

private:
    const MediaKind m_kind;
    const QString m_id;
    const bool m_remote;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_ended{false};
};

class VideoTrack : public MediaStreamTrack {
    Q_OBJECT
public:
    VideoTrack(const QString& id, bool remote);
    ~VideoTrack() override;

    // App thread: the last frame handed over (invalid before the first) and its size.
    VideoFrame latestFrame() const { return m_latest; }
    QSize frameSize() const { return {m_latest.width, m_latest.height}; }
    // Frames handed to the App's thread, and frames replaced by a newer one before that.
    quint64 framesDelivered() const { return m_delivered.load(); }
    quint64 framesSuperseded() const { return m_superseded.load(); }

    // Any thread: offers a frame to the App's thread.
    void deliverToApp(const VideoFrame& frame);

Q_SIGNALS:
    // On the App's thread, once per delivered frame.
    void frameReady(const fv::VideoFrame& frame);

private:
    void takePending();

    std::mutex m_mutex;
    std::optional<VideoFrame> m_pending;
    bool m_posted = false;
    VideoFrame m_latest;
    std::atomic<quint64> m_delivered{0};
    std::atomic<quint64> m_superseded{0};
};

// The local video track that the screen capture (or a test pattern) feeds.
class LocalVideoTrack : public VideoTrack, public VideoFrameSink {
    Q_OBJECT
public:
    explicit LocalVideoTrack(const QString& id);
    ~LocalVideoTrack() override;

    // Any thread. Invalid frames, and frames after stop(), are counted and dropped; while the
    // track is disabled frames go nowhere.
    void pushFrame(const VideoFrame& frame) override;
    quint64 framesRejected() const { return m_rejected.load(); }

    // Where frames go besides the App's thread (each sender's encoder). Any thread.
    void addOutput(const std::shared_ptr<VideoFrameSink>& output);
    void removeOutput(const VideoFrameSink* output);

private:
    std::mutex m_outputsMutex;
    std::vector<std::shared_ptr<VideoFrameSink>> m_outputs;
    std::atomic<quint64> m_rejected{0};
};

// A local audio track whose sound comes from a GStreamer source: `source` is a launch
// description of elements ending in an unlinked raw-audio source pad (for example
// "audiotestsrc is-live=true wave=sine"). A sender encodes it to Opus; while the track is
// disabled it sends silence. Nothing on this platform captures the computer's sound, so only
// code that makes such a source itself (a test peer) has one.
class LocalAudioTrack : public MediaStreamTrack {
    Q_OBJECT
public:
    LocalAudioTrack(const QString& id, const QString& source);
    ~LocalAudioTrack() override;
    QString source() const { return m_source; }

private:
    const QString m_source;
};

class MediaStream {
public:
    explicit MediaStream(const QString& id);
    QString id() const { return m_id; }
    void addTrack(const std::shared_ptr<MediaStreamTrack>& track);
    void removeTrack(const std::shared_ptr<MediaStreamTrack>& track);
    std::vector<std::shared_ptr<MediaStreamTrack>> getTracks() const { return m_tracks; }
    std::vector<std::shared_ptr<MediaStreamTrack>> getVideoTracks() const;
    std::vector<std::shared_ptr<MediaStreamTrack>> getAudioTracks() const;
    std::shared_ptr<VideoTrack> firstVideoTrack() const;

private:
    QString m_id;
    std::vector<std::shared_ptr<MediaStreamTrack>> m_tracks;
};

QString newMediaId();

} // namespace fv
