#include "session/control_target.h"

#include "link/desk_client.h"
#include "media/input_helper_client.h"

namespace fv {

QCoro::Task<std::optional<QString>> controlTargetFor(DeskClient& client, QString sourceId)
{
    if (!client.localInputAvailable() || !client.inputHelper())
        co_return std::nullopt;
    // The client may go away meanwhile; the helper stays with this call.
    const std::shared_ptr<InputHelperClient> helper = client.inputHelper();
    {
        auto probe = helper->probe();
        co_await std::move(probe);
    }
    bool found = false;
    if (helper->supported)
        for (const auto& display : helper->displays) {
            const auto id = display.find("id");
            if (id != display.end() && id->is_string() && QString::fromStdString(id->get<std::string>()) == sourceId)
                found = true;
        }
    {
        auto close = helper->close();
        co_await std::move(close);
    }
    co_return found ? std::optional<QString>(sourceId) : std::nullopt;
}

} // namespace fv
