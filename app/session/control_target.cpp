/*
 * Asks the input helper for its displays and answers with the source id if one of them carries it.
 */
#include "session/control_target.h"

#include "media/input_helper_client.h"

namespace fv {

// The arguments are taken by value because the coroutine still uses them after it has been
// suspended.
QCoro::Task<std::optional<QString>> controlTargetFor(std::shared_ptr<InputHelperClient> helper, bool inputAvailable,
                                                     QString sourceId)
{
    if (!inputAvailable || !helper)
        co_return std::nullopt;
    // The desk may go away meanwhile; the helper stays with this call.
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
        // The helper is closed whether or not the display was found, and before the caller gets
        // its answer.
        auto close = helper->close();
        co_await std::move(close);
    }
    co_return found ? std::optional<QString>(sourceId) : std::nullopt;
}

} // namespace fv
