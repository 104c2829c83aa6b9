// Whether the input helper can address a shared screen: the same display ids on both sides.
#include "link/desk_client.h"

#include <QPointer>
#include <QVariantMap>

namespace fv {

QCoro::Task<std::optional<QString>> DeskClient::controlTargetFor(QString sourceId)
{
    if (!inputAvailable || !nativeInput)
        co_return std::nullopt;
    const std::shared_ptr<NativeInput> helper = nativeInput;
    {
        auto probe = helper->probe();
        co_await std::move(probe);
    }
    bool found = false;
    if (helper->supported)
        for (const QVariant& display : helper->displays) {
            const QVariant id = display.toMap().value(QStringLiteral("id"));
            if (id.typeId() == QMetaType::QString && id.toString() == sourceId)
                found = true;
        }
    {
        auto close = helper->close();
        co_await std::move(close);
    }
    co_return found ? std::optional<QString>(sourceId) : std::nullopt;
}

} // namespace fv
