#pragma once
// Screenshots of the remote picture: the last decoded frame at the video's own size, made
// opaque (the frames are BGRx, whose fourth byte is 0), checked for visible pixels, encoded as
// PNG and saved in the capture folder as "Farolivent {peer} {stamp}.png", never replacing a
// file ("… (2).png" for a second in the same second).
#include "media/video_frame.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <optional>

namespace fv {

// Whether any sampled pixel of RGBA `bytes` is not fully transparent: pixels 0, 97, 194, …
// and the last one.
bool hasVisiblePixels(const QByteArray& rgba);

// The frame as an opaque RGBA image of exactly its own size; a null image for an invalid frame.
QImage opaquePicture(const VideoFrame& frame);

// PNG bytes of the frame at its own size, or none when there is nothing visible to save.
std::optional<QByteArray> pictureOf(const VideoFrame& frame);

// Saves `frame` for `peerName` at `now` into `folder` (the default capture folder when none)
// and gives the notice to show: where it went, or why nothing was saved.
QCoro::Task<QString> takeScreenshot(VideoFrame frame, QString peerName, QDateTime now, std::optional<QString> folder);

} // namespace fv
