#pragma once
// Captures one RandR monitor or one top-level window of an X display on a thread of its own,
// at up to the asked frame rate, into a VideoFrameSink. While nothing changes on the captured
// area only keep-alive frames go out.
#include "capture/screen_capturer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace fv {

class X11ScreenCapturer : public ScreenCapturer {
    Q_OBJECT
public:
    // `displayName` empty: $DISPLAY.
    X11ScreenCapturer(std::shared_ptr<VideoFrameSink> sink, QString displayName = {}, QObject* parent = nullptr);
    ~X11ScreenCapturer() override;

    void start(int fps, std::optional<QString> sourceId, std::function<void(QString error)> onStarted) override;
    void stop(std::function<void()> onStopped) override;

    // While nothing changes, a frame every `interval` (at most the capture's frame rate);
    // set before start.
    static constexpr std::chrono::milliseconds kKeepAliveInterval{1000};
    void setKeepAliveInterval(std::chrono::milliseconds interval);

    // Frames handed to the sink so far (for tests and benchmarks).
    quint64 framesDelivered() const;

private:
    void run(int fps, std::optional<QString> sourceId, std::function<void(QString)> onStarted);
    void finishStart(std::function<void(QString)> onStarted, QString error);
    void reportDeath(QString reason);
    // Hands a frame to the sink unless stopped; false once stopped.
    bool deliver(const VideoFrame& frame);

    std::shared_ptr<VideoFrameSink> m_sink;
    QString m_displayName;
    std::thread m_thread;
    bool m_started = false;
    std::chrono::milliseconds m_keepAlive = kKeepAliveInterval;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    quint64 m_frames = 0;
};

} // namespace fv
