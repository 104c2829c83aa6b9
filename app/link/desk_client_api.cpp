// The desk's side of the HTTP API: the session code's requests, the two service errors that
// act on the whole desk, and refreshing the lists.
#include "service/api_error.h"
#include "link/desk_client.h"
#include "platform/async.h"
#include "platform/clock.h"

namespace fv {

// The arguments are taken by value, so they live in this coroutine's frame until they are moved
// into the call. Requests made here carry the device's authorization, not the account's.
QCoro::Task<Json> DeskClient::api(QString method, QString path, std::optional<Json> body)
{
    auto calling = serviceApi().call(std::move(method), std::move(path), std::move(body), ApiAuth::device);
    co_return co_await std::move(calling);
}

void DeskClient::blockedByService(const QString& text)
{
    link().block(text);
    notice = text;
    notifyListeners();
}

void DeskClient::signInRequiredByService(bool disconnectNow)
{
    ServiceLink& line = link();
    // Read before cancelReconnect() below, so that a reconnect still scheduled at this point
    // counts as a busy link.
    const bool linkBusy = line.isOnline() || line.isConnecting() || line.socket() || line.reconnectScheduled() || heldSessionId;
    accountState().requireSignIn(linkBusy);
    wol->onSignedOut();
    line.cancelReconnect();
    notifyListeners();
    if (disconnectNow && line.isOnline() && !line.isConnecting())
        startDetached(disconnect(QStringLiteral("Offline"), false));
}

QCoro::Task<void> DeskClient::refresh()
{
    if (!link().isOnline())
        co_return;
    auto readingBook = api(QStringLiteral("GET"), QStringLiteral("/v1/address-book"));
    const Json book = co_await std::move(readingBook);
    addressBookAt = clock->nowMs();
    // Taken before the history is requested and handed to confirmForwardedEnds(), which can then
    // tell this reading from a later one: if this refresh got 5, one started during the wait gets
    // 6.
    const int generation = ++historyGeneration;
    auto readingHistory = api(QStringLiteral("GET"), QStringLiteral("/v1/sessions"));
    const Json history = co_await std::move(readingHistory);
    // The first key that is present decides, even when its value is not an array: {"entries":
    // null, "devices": [1]} gives an empty list, not the devices.
    const auto listOf = [](const Json& answer, std::initializer_list<const char*> keys) {
        if (answer.is_array())
            return answer;
        if (answer.is_object())
            for (const char* key : keys) {
                const auto it = answer.find(key);
                if (it != answer.end())
                    return it->is_array() ? *it : Json::array();
            }
        return Json::array();
    };
    // Checked before either list is assigned, so an exception here leaves the previous address
    // book and history in place together.
    Json sessions = checkedSessionList(history);
    addressBook = listOf(book, {"entries", "devices"});
    sessionHistory = std::move(sessions);
    refusalsFromHistory();
    notifyListeners();
    {
        auto confirming = confirmForwardedEnds(generation);
        co_await std::move(confirming);
    }
    if (hub)
        startDetached([](QPointer<DeskClient> h) -> QCoro::Task<void> {
            if (h)
                {
                    auto refreshing = h->refresh();
                    co_await std::move(refreshing);
                }
        }(hub), reportDetachedFailure(QStringLiteral("Refreshing the hub")));
}

} // namespace fv
