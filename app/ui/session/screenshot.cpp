/*
 * Turns a decoded frame into an opaque PNG, writes it to a folder and gives back the text to show,
 * for success and failure alike. takeScreenshot() drives it: pictureOf() converts the frame,
 * refuses one with nothing visible and encodes the rest in memory. The file is written only from
 * finished PNG bytes, so a failed encoding leaves nothing on disk.
 */
#include "ui/session/screenshot.h"

#include "desk/app_settings.h"
#include "service/api_error.h"
#include "session/files/file_store.h"
#include "session/files/transcript.h"
#include "text/i18n.h"

#include <QBuffer>

namespace fv {

bool hasVisiblePixels(const QByteArray& rgba)
{
    // Bytes after the last whole pixel are ignored. For 200 pixels the alpha of 0, 97, 194 and
    // then 199 is read; an empty array gives false without any read.
    const qsizetype pixels = rgba.size() / 4;
    const auto opaque = [&](qsizetype index) { return rgba[index * 4 + 3] != 0; };
    for (qsizetype index = 0; index < pixels; index += 97)
        if (opaque(index))
            return true;
    return pixels > 0 && opaque(pixels - 1);
}

QImage opaquePicture(const VideoFrame& frame)
{
    if (!frame.isValid())
        return {};
    // RGB32 reads the unused fourth byte as opaque alpha; the copy owns its bytes.
    const QImage view(reinterpret_cast<const uchar*>(frame.data.constData()), frame.width, frame.height, frame.stride,
                      QImage::Format_RGB32);
    return view.convertToFormat(QImage::Format_RGBA8888);
}

std::optional<QByteArray> pictureOf(const VideoFrame& frame)
{
    const QImage image = opaquePicture(frame);
    if (image.isNull())
        return std::nullopt;
    // An RGBA8888 row is width * 4 bytes and needs no padding, so the whole image can be read as
    // one run of pixels.
    const QByteArray rgba(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    if (!hasVisiblePixels(rgba))
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty())
        return std::nullopt;
    return png;
}

// The arguments are taken by value because the coroutine can be suspended during the folder
// lookup, when references to the caller's objects might no longer hold.
QCoro::Task<QString> takeScreenshot(VideoFrame frame, QString peerName, QDateTime now, std::optional<QString> folder)
{
    if (!frame.isValid())
        co_return trText(QStringLiteral("There is no picture to capture yet."));
    // Whatever the folder lookup or the write throws ends as a notice, so the caller has a text to
    // show in that case too.
    try {
        const std::optional<QByteArray> png = pictureOf(frame);
        if (!png)
            co_return trText(QStringLiteral(
                "The picture could not be captured on this device. Use the web console to take screenshots."));
        QString target;
        if (folder && !folder->isEmpty()) {
            target = *folder;
        } else {
            auto finding = defaultCaptureFolder();
            target = co_await std::move(finding);
        }
        const QString path = files::writeUnique(
            target, files::captureFileName(QStringLiteral("screenshot"), peerName, now), *png);
        co_return trText(QStringLiteral("Screenshot saved: {path}"), {{QStringLiteral("path"), path}});
    } catch (...) {
        co_return trText(QStringLiteral("The screenshot could not be saved: {reason}"),
                         {{QStringLiteral("reason"), userMessage(std::current_exception())}});
    }
}

} // namespace fv
