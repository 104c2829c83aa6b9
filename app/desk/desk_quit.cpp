// Requests that arrive while the application quits to finish an update: the hub notes every
// request it sees, and once the quit has begun declines each with "app_closed", once.
#include "desk/desk.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QPointer>
#include <QUrl>

namespace fv {

// One decline started while quitting; `finished` turns true and `done` fires when it is over.
struct QuitDecline : detail::RaceState<void> {};

void Desk::beginExitForUpdate()
{
    // Set before the loop, so that a request arriving from now on is declined at once by
    // requestOnQuit. The loop runs over a copy because declineOnQuit removes ids from the list.
    m_quittingForUpdate = true;
    for (const QString& id : QStringList(requestsOnQuit))
        declineOnQuit(id);
    notifyListeners();
}

QCoro::Task<void> Desk::quitForUpdate()
{
    QPointer<Desk> self(this);
    beginExitForUpdate();
    {
        // The pause leaves time for requests already on their way to arrive and be declined before
        // the waiting starts.
        auto pause = clock->sleep(300);
        co_await std::move(pause);
    }
    if (!self)
        co_return;
    // All declines share one deadline: if the first takes 1500 ms, the second has 500 ms left. The
    // loop uses a copy because a request arriving during an await adds to quitDeclines.
    const qint64 deadline = clock->nowMs() + 2000;
    for (const auto& decline : std::vector<std::shared_ptr<QuitDecline>>(quitDeclines)) {
        const qint64 left = deadline - clock->nowMs();
        if (decline->finished)
            continue;
        if (left <= 0)
            break;
        try {
            auto finished = withTimeout(
                [](std::shared_ptr<QuitDecline> d) -> QCoro::Task<void> {
                    // The flag is tested first because a signal that has already fired would not
                    // come again, and the wait would run into the timeout.
                    if (!d->finished)
                        co_await nextSignal(&d->signal, &detail::Completion::done);
                }(decline),
                left, *clock);
            co_await std::move(finished);
        } catch (const TimeoutError&) {
            break;
        }
        if (!self)
            co_return;
    }
}

// Returns true only while quitting, for a request with an id that is not the current session's.
// Before the quit it just notes the id once and returns false.
bool Desk::requestOnQuit(const Json& frame)
{
    if (!frame.is_object() || frame.value("type", Json()) != "session.requested")
        return false;
    const auto session = frame.find("session");
    if (session == frame.end() || !session->is_object())
        return false;
    const auto idIt = session->find("id");
    const QString id = idIt != session->end() && idIt->is_string() ? QString::fromStdString(idIt->get<std::string>())
                                                                   : QString();
    if (m_quittingForUpdate) {
        declineOnQuit(id);
        return !id.isEmpty() && currentSessionId() != std::optional<QString>(id);
    }
    if (!id.isEmpty() && !requestsOnQuit.contains(id))
        requestsOnQuit << id;
    return false;
}

// Safe to call repeatedly for one id: the id is recorded before the post starts, so a second call
// returns early. An empty id and the current session are passed over.
void Desk::declineOnQuit(const QString& sessionId)
{
    requestsOnQuit.removeAll(sessionId);
    if (sessionId.isEmpty() || currentSessionId() == std::optional<QString>(sessionId)
        || declinedOnQuit.contains(sessionId))
        return;
    declinedOnQuit << sessionId;
    // Encoding keeps the id within one path segment; a slash in it becomes %2F.
    const QString path = QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(sessionId))
        + QStringLiteral("/end");
    auto decline = std::make_shared<QuitDecline>();
    quitDeclines.push_back(decline);
    // The values are parameters, not captures, because the coroutine can outlive the lambda
    // object. Errors are swallowed, so a failed post also counts as finished and does not hold up
    // the quit.
    auto post = [](Desk* client, QString to) -> QCoro::Task<void> {
        try {
            auto call = client->api(QStringLiteral("POST"), to, Json{{"reason", "app_closed"}});
            co_await std::move(call);
        } catch (...) {
        }
    };
    startDetached(detail::feed<void>(post(this, path), decline));
}

} // namespace fv
