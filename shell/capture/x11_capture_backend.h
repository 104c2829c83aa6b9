#pragma once
// The X11 capture backend: lists monitors and windows with thumbnails (off the UI thread) and
// makes X11 capturers.
#include "capture/screen_capturer.h"

namespace fv {

// A PNG of a BGRx frame scaled to fit inside `size`, keeping its proportions.
QByteArray thumbnailPng(const VideoFrame& frame, QSize size);

class X11CaptureBackend : public CaptureBackend {
public:
    // `displayName` empty: $DISPLAY.
    explicit X11CaptureBackend(QString displayName = {}) : m_displayName(std::move(displayName)) {}

    QCoro::Task<std::vector<SourceInfo>> listSources(bool screens, bool windows, QSize thumbnailSize) override;
    QCoro::Task<QByteArray> thumbnail(QString sourceId, QSize size) override;
    std::unique_ptr<ScreenCapturer> createCapturer(std::shared_ptr<VideoFrameSink> sink) override;

    // The same work, synchronously, on the calling thread (each opens its own connection).
    static std::vector<SourceInfo> listNow(const QString& displayName, bool screens, bool windows, QSize thumbnailSize);
    static QByteArray thumbnailNow(const QString& displayName, const QString& sourceId, QSize size);

private:
    QString m_displayName;
};

} // namespace fv
