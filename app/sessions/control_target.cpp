/*
 * Asks the input helper which displays it can drive and returns the source id when it is one of
 * them, else none.
 */
#include "sessions/control_target.h"

#include "link/desk_client.h"
#include "link/neighbours.h"

#include <QVariantMap>

namespace fv {

// `sourceId` is taken by value so that it outlives both waits; `client` is not read after the
// first.
QCoro::Task<std::optional<QString>> controlTargetFor(DeskClient& client, QString sourceId)
{
    if (!client.inputAvailable || !client.nativeInput)
        co_return std::nullopt;
    // The client may go away meanwhile; the helper stays with this call.
    const std::shared_ptr<NativeInput> helper = client.nativeInput;
    {
        auto probe = helper->probe();
        co_await std::move(probe);
    }
    bool found = false;
    if (helper->supported)
        for (const QVariant& display : helper->displays) {
            const QVariant id = display.toMap().value(QStringLiteral("id"));
            // Only a text id matches; a number with the same digits doesn't.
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
