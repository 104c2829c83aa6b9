/*
 * Asks the native display-media method channel for screens and windows, or for one source's
 * picture, and turns the loosely typed replies into C++ values. listShareSources() sends the
 * request and passes the "sources" list of the reply to shareSources(), which converts it without
 * using the channel. A failed listing throws, whereas a failed thumbnail request gives empty
 * bytes.
 */
#include "ui/session/share_sources.h"

#include "service/api_error.h"
#include "text/protocol_texts.h"
#include "media/local_streams.h"
#include "platform/method_channel.h"

#include <QVariantMap>

namespace fv {

namespace {

QVariantMap thumbnailSize()
{
    return {{QStringLiteral("width"), 256}, {QStringLiteral("height"), 144}};
}

} // namespace

std::vector<ShareSource> shareSources(const QVariantList& sources)
{
    struct Entry {
        QString id;
        QString name;
        bool screen;
        QByteArray thumbnail;
    };
    // Two passes are needed: captureSourceLabel() takes the total number of screens, known only
    // once the whole list is read. For a screen, a window and a screen, screens is 2 and the calls
    // get index 0, 0 and 1; a window gets 0 and does not advance the counter.
    std::vector<Entry> entries;
    int screens = 0;
    for (const QVariant& item : sources) {
        const QVariantMap map = item.toMap();
        const QString id = map.value(QStringLiteral("id")).toString();
        if (id.isEmpty())
            continue;
        const bool screen = map.value(QStringLiteral("type")).toString() == QLatin1String("screen");
        screens += screen ? 1 : 0;
        const QVariant thumbnail = map.value(QStringLiteral("thumbnail"));
        // A value of another type counts as no thumbnail, since toByteArray() would turn even a
        // string into bytes.
        entries.push_back(Entry{id, map.value(QStringLiteral("name")).toString(), screen,
                                thumbnail.typeId() == QMetaType::QByteArray ? thumbnail.toByteArray() : QByteArray()});
    }
    std::vector<ShareSource> out;
    int screenIndex = 0;
    for (const Entry& e : entries) {
        const QString label = captureSourceLabel(e.name, e.screen, screens, e.screen ? screenIndex++ : 0);
        out.push_back(ShareSource{e.id, label, e.screen, e.thumbnail});
    }
    return out;
}

QCoro::Task<std::vector<ShareSource>> listShareSources()
{
    MethodChannel* channel = MethodChannels::instance().channel(displayMediaChannelName());
    auto call = channel->invoke(
        QStringLiteral("getSources"),
        QVariantMap{{QStringLiteral("types"), QStringList{QStringLiteral("screen"), QStringLiteral("window")}},
                    {QStringLiteral("thumbnailSize"), thumbnailSize()}});
    const MethodResult result = co_await std::move(call);
    if (!result.isSuccess())
        throw StateError(result.message.isEmpty()
                             ? QStringLiteral("The screens and windows to share could not be listed.")
                             : QStringLiteral("The screens and windows to share could not be listed: ")
                                 + result.message);
    // A successful reply without a "sources" list converts to an empty list, so the result is
    // empty and not an error.
    co_return shareSources(result.value.toMap().value(QStringLiteral("sources")).toList());
}

QCoro::Task<QByteArray> shareThumbnail(QString sourceId)
{
    MethodChannel* channel = MethodChannels::instance().channel(displayMediaChannelName());
    auto call = channel->invoke(
        QStringLiteral("getThumbnail"),
        QVariantMap{{QStringLiteral("sourceId"), sourceId}, {QStringLiteral("thumbnailSize"), thumbnailSize()}});
    const MethodResult result = co_await std::move(call);
    if (!result.isSuccess() || result.value.typeId() != QMetaType::QByteArray)
        co_return QByteArray();
    co_return result.value.toByteArray();
}

} // namespace fv
