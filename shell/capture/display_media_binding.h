#pragma once
// The display-media end of the WebRTC binding in the app executable, on its method channel
// `com.farolivent/display-media`:
//   "getSources" {"types": ["screen", "window"], "thumbnailSize": {"width", "height"}}
//       -> {"sources": [{"id", "name", "type": "screen"|"window", "thumbnail": PNG bytes}]}
//   "getThumbnail" {"sourceId", "thumbnailSize"} -> PNG bytes, or nothing
//   "getDisplayMedia" {"constraints"} -> {"streamId", "audioTracks", "videoTracks"} or {"error"}
//   "trackStop" {"trackId"}, "streamDispose" {"streamId"} -> nothing
// A capture that dies while it runs is reported to the App as "captureStopped" on
// `com.farolivent/capture`.
#include "capture/screen_capturer.h"
#include "media/local_streams.h"
#include "media/screen_cast_tracks.h"
#include "platform/method_channel.h"

#include <QVariant>
#include <map>

namespace fv {

// What "getDisplayMedia" reads of its constraints.
struct DisplayMediaRequest {
    int fps = 30;
    std::optional<QString> sourceId; // none: the default screen, or no id given
    bool lookUp = false;             // the id must be among the listed sources
};
DisplayMediaRequest parseDisplayMediaConstraints(const QVariant& constraints);

class DisplayMediaBinding : public QObject {
    Q_OBJECT
public:
    static inline const QString channelName = displayMediaChannelName();

    DisplayMediaBinding(CaptureBackend& backend, ScreenCastTracks& tracks, MethodChannel* captureChannel,
                        QObject* parent = nullptr);
    ~DisplayMediaBinding() override;

    // Installs this binding as the native handler of `channel`.
    void install(MethodChannel* channel);
    QCoro::Task<MethodResult> handle(QString method, QVariant arguments);

    // Captures that are starting or running.
    int activeCaptures() const { return int(m_captures.size()); }
    // Stops every capture and forgets its stream (the app is closing).
    void stopAll();

private:
    struct Outcome;
    struct Capture {
        QString streamId;
        QString trackId;
        std::unique_ptr<ScreenCapturer> capturer;
        std::shared_ptr<Outcome> start; // finished once the capturer has started or failed
    };

    QCoro::Task<MethodResult> getSources(QVariantMap args);
    QCoro::Task<MethodResult> getThumbnail(QVariantMap args);
    QCoro::Task<MethodResult> getDisplayMedia(QVariantMap args);
    QCoro::Task<MethodResult> stopTrack(QString trackId);
    QCoro::Task<MethodResult> disposeStream(QString streamId);
    QCoro::Task<void> stopCapture(std::unique_ptr<ScreenCapturer> capturer);
    void captureDied(quint64 key, const QString& reason);
    QCoro::Task<void> reportStopped();

    CaptureBackend& m_backend;
    ScreenCastTracks& m_tracks;
    QPointer<MethodChannel> m_captureChannel;
    QPointer<MethodChannel> m_channel;
    std::vector<SourceInfo> m_lastListing;
    bool m_listed = false;
    std::map<quint64, Capture> m_captures;
    std::vector<QString> m_streams; // streams made here and not yet disposed
    quint64 m_nextKey = 1;
};

} // namespace fv
