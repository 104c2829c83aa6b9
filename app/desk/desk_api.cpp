// The desk's side of the HTTP API: the session code's requests, the two service errors that
// act on the whole desk, and refreshing the lists.
#include "service/api_error.h"
#include "desk/desk.h"
#include "platform/async.h"
#include "platform/clock.h"

namespace fv {

// Sends with the device's own authorization; a failure of the call reaches the caller through the
// await.
QCoro::Task<Json> Desk::api(QString method, QString path, std::optional<Json> body)
{
    auto calling = serviceApi().call(std::move(method), std::move(path), std::move(body), ApiAuth::device);
    co_return co_await std::move(calling);
}

void Desk::blockedByService(const QString& text)
{
    link().block(text);
    m_own->m_notice = text;
    notifyListeners();
}

void Desk::signInRequiredByService(bool disconnectNow)
{
    ServiceLink& line = link();
    // Read before the reconnect is cancelled below, because a scheduled reconnect counts as busy
    // too.
    const bool linkBusy = line.isOnline() || line.isConnecting() || line.socket() || line.reconnectScheduled()
        || anyHeld();
    accountState().requireSignIn(linkBusy);
    m_wol->onSignedOut();
    line.cancelReconnect();
    notifyListeners();
    // Detached, so the caller does not wait for the link to close. A link still connecting is left
    // alone here.
    if (disconnectNow && line.isOnline() && !line.isConnecting())
        startDetached(disconnect(QStringLiteral("Offline"), false));
}

// Reads the address book, then the session history, and puts both in place together. If either
// request throws, setLists is not reached and the error goes to the caller.
QCoro::Task<void> Desk::refresh()
{
    if (!link().isOnline())
        co_return;
    auto readingBook = api(QStringLiteral("GET"), QStringLiteral("/v1/address-book"));
    const Json book = co_await std::move(readingBook);
    // The number marks this reading of the book; confirmForwardedEnds gets it once the lists are
    // in place.
    const int generation = m_lists.addressBookRead(clock->nowMs());
    auto readingHistory = api(QStringLiteral("GET"), QStringLiteral("/v1/sessions"));
    const Json history = co_await std::move(readingHistory);
    Json sessions = checkedSessionList(history);
    m_lists.setLists(book, std::move(sessions));
    refusalsFromHistory();
    notifyListeners();
    {
        auto confirming = confirmForwardedEnds(generation);
        co_await std::move(confirming);
    }
}

} // namespace fv
