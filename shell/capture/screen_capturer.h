#pragma once
// The capture seam of the display-media binding: a capturer feeds one sink with frames of one
// screen or window; a backend lists what can be shared and makes capturers.
#include "media/video_frame.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fv {

// The most frames a second a capture runs at, whatever it is asked for.
inline constexpr int kMaxCaptureFps = 60;

// Milliseconds between frames for an asked frame rate: fewer than 2 frames a second means 1.
int captureIntervalMs(int fps);

class ScreenCapturer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts capturing `sourceId` (none: the default screen) at up to `fps` frames a second.
    // `onStarted` runs once, later, on this object's thread: with an empty text once the first
    // frame has been taken, else with the reason it could not start. A capturer starts once.
    virtual void start(int fps, std::optional<QString> sourceId, std::function<void(QString error)> onStarted) = 0;

    // Stops: once this returns no frame reaches the sink any more, also when the start is still
    // under way. `onStopped` runs once, later, on this object's thread.
    virtual void stop(std::function<void()> onStopped) = 0;

Q_SIGNALS:
    // A running capture ended by itself (the screen or window went away, the display was lost).
    void died(QString reason);
};

struct SourceInfo {
    QString id;
    QString name;
    bool screen = true;
    QByteArray thumbnail; // PNG, empty when none could be made
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // Screens first, then windows, each kind only when asked for; thumbnails fit in `thumbnailSize`
    // (none made when it is empty).
    virtual QCoro::Task<std::vector<SourceInfo>> listSources(bool screens, bool windows, QSize thumbnailSize) = 0;
    // A PNG of one source fitted into `size`; empty when the source is gone or cannot be read.
    virtual QCoro::Task<QByteArray> thumbnail(QString sourceId, QSize size) = 0;
    virtual std::unique_ptr<ScreenCapturer> createCapturer(std::shared_ptr<VideoFrameSink> sink) = 0;
};

} // namespace fv
