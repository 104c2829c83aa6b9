// The controller's side of starting a session: `request`, the waits the service imposes, and
// the requests of closed tabs withdrawn.
#include "service/api_error.h"
#include "text/capability.h"
#include "desk/desk.h"
#include "session/request_waits.h"
#include "text/desk_ids.h"
#include "platform/json_fields.h"
#include "service/web_origin.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QPointer>
#include <QUrl>
#include <QUuid>

namespace fv {

bool Desk::updateRequired() const
{
    // Without an `updates` object the answer is false, so request() goes on as if no update were
    // needed.
    return updates && updates->updateRequired(endpointKey());
}

// The address book is searched first and the session history second, so a saved name wins over one
// a past session recorded. An ID that normalizes to nothing gives no name.
std::optional<QString> Desk::deskName(const QString& deskId) const
{
    const QString wanted = normalizeDeskId(deskId);
    if (wanted.isEmpty())
        return std::nullopt;
    auto nameIn = [&](const Json& list, const char* idKey, const char* nameKey) -> std::optional<QString> {
        if (!list.is_array())
            return std::nullopt;
        for (const auto& entry : list) {
            if (!entry.is_object())
                continue;
            const auto id = textAt(entry, idKey);
            // Both sides are normalized before they are compared, so a stored ID and a typed one
            // match even when they are written differently. An entry without an ID is passed over.
            if (!id || normalizeDeskId(*id) != wanted)
                continue;
            const auto raw = entry.find(nameKey);
            const QString shown = raw == entry.end() ? QString() : displayName(*raw);
            // A matching entry whose name is missing or displays as empty does not stop the
            // search: a later entry for the same desk may still have a name.
            if (!shown.isEmpty())
                return shown;
        }
        return std::nullopt;
    };
    if (auto saved = nameIn(m_lists.addressBook(), "publicId", "name"))
        return saved;
    return nameIn(m_lists.sessionHistory(), "hostPublicId", "hostName");
}

std::optional<qint64> Desk::waitFor(const QString& deskId, bool unattended) const
{
    return m_requestWaits->remaining(deskId, unattended);
}

// Turns the remaining time into a point on the desk's clock: 30,000 ms left at 1,000,000 gives
// 1,030,000. No wait stays none rather than becoming the present time.
std::optional<qint64> Desk::waitUntil(const QString& deskId, bool unattended) const
{
    const auto wait = waitFor(deskId, unattended);
    if (!wait)
        return std::nullopt;
    return clock->nowMs() + *wait;
}

bool Desk::waitIsLockout(const QString& deskId, bool unattended) const
{
    return m_requestWaits->isLockout(deskId, unattended);
}

std::optional<QString> Desk::waitText(const QString& deskId, std::optional<qint64> waitMs, bool unattended) const
{
    return m_requestWaits->text(deskId, waitMs, unattended, deskName(normalizeDeskId(deskId)));
}

// Drops the waits that are over and resets the tabs they were holding back. It runs from the
// expiry timer and at the start of each accepted request().
void Desk::pruneWaits()
{
    const QStringList removed = m_requestWaits->prune();
    // Each tab whose last request waited for one of them may ask again.
    for (const auto& tab : m_sessionTabs) {
        // A tab with a session keeps what that session shows. The comparison relies on
        // `m_lastTarget` holding the normalized ID, as request() stores it.
        if (tab->m_session || !removed.contains(tab->m_lastTarget))
            continue;
        // Only a lockout is undone here; a failed or unsupported authentication keeps its state
        // and message, since the passing of time does not change it.
        if (tab->m_authState == ControllerAuthState::lockedOut) {
            tab->m_authState = ControllerAuthState::none;
            tab->m_authMessage.clear();
        }
        // request() sets `m_requesting` before it calls pruneWaits(), so the tab that is asking
        // right now keeps its line.
        if (!tab->m_requesting)
            tab->m_statusText = link().isOnline() ? QStringLiteral("Ready to connect") : QStringLiteral("Offline");
    }
}

void Desk::lockOutUnattended(const QString& deskId, qint64 untilMs)
{
    m_requestWaits->lockedOut(deskId, untilMs);
    // The new wait may end before the one the timer is set for, so the timer has to be computed
    // again.
    scheduleWaitExpiry();
}

// One timer serves the waits of all desks. It is set to the delay expiryDelay() gives, and set
// again after each expiry until no delay is left. Call this after adding a wait, otherwise nothing
// clears that wait's lockout on time.
void Desk::scheduleWaitExpiry()
{
    cancelTimer(waitTimer);
    const auto delay = m_requestWaits->expiryDelay();
    if (!delay)
        return;
    waitTimer = clock->singleShot(*delay, [this] {
        // The fired timer is let go first, then the ended waits are dropped, and only then is the
        // next delay asked for; asked earlier, it could still count a wait that is already over.
        // Listeners hear of it last, when the tabs are up to date.
        cancelTimer(waitTimer);
        pruneWaits();
        scheduleWaitExpiry();
        notifyListeners();
    });
}

// Ends the session at the service without making the caller wait. A failure goes to the
// detached-failure report and is not retried. An empty ID is ignored because it would leave a path
// that names no session.
void Desk::cancelRequest(const QString& sessionId)
{
    if (sessionId.isEmpty())
        return;
    const QString path = QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(sessionId))
        + QStringLiteral("/end");
    // The desk and the path are parameters, not captures: a coroutine's parameters live in its own
    // frame, while captures belong to the lambda object, which is gone before the posted call
    // finishes.
    auto withdraw = [](Desk* client, QString to) -> QCoro::Task<void> {
        auto call = client->api(QStringLiteral("POST"), to, Json{{"reason", "request_cancelled"}});
        co_await std::move(call);
    };
    startDetached(withdraw(this, path), reportDetachedFailure(QStringLiteral("Withdrawing a request")));
}

// Returns true when the frame belonged to a request whose tab was closed and has been dealt with
// here. False means it was not such a request and still has to be handled, for example by
// sessionRequested().
bool Desk::cancelClosedRequest(const Json& frame)
{
    if (closedRequests.empty() || !frame.is_object() || frame.value("type", Json()) != "session.requested")
        return false;
    const auto session = frame.find("session");
    if (session == frame.end() || !session->is_object())
        return false;
    // Both sides are optionals, so a session without a controller ID does not match and is left
    // alone.
    if (textAt(*session, "controllerDeviceId") != std::optional<QString>(identity().deviceId()))
        return false;
    const auto requestId = textAt(*session, "requestId");
    // The erase is both the test and the removal. The first frame for a closed request finds its
    // ID and withdraws the session; a second frame with the same ID finds nothing and returns
    // false.
    if (!requestId || closedRequests.erase(*requestId) == 0)
        return false;
    cancelRequest(textAt(*session, "id").value_or(QString()));
    return true;
}

QCoro::Task<void> Desk::request(QString deskId, bool unattended)
{
    auto requesting = request(*m_own, std::move(deskId), unattended);
    co_await std::move(requesting);
}

// Checks that a request may be made, registers its ID, posts it and turns the answer into the
// tab's status. The checks throw StateError before the tab's request state changes, apart from the
// relay refusal, which also leaves its text in the tab. Success means that the service took the
// request; the Session itself is made by sessionRequested().
QCoro::Task<void> Desk::request(SessionTab& tab, QString deskId, bool unattended)
{
    // The normalized form is the key for waits, refusals and `m_lastTarget`. The check by
    // deskIdError() below gets the text as it was entered.
    const QString desk = normalizeDeskId(deskId);
    if (quitting())
        throw StateError(QStringLiteral("Farolivent is restarting to finish its update."));
    if (tab.m_session)
        throw StateError(QStringLiteral("End the current session first"));
    if (!link().isOnline())
        throw StateError(QStringLiteral("Go online first."));
    if (tab.m_requesting)
        throw StateError(QStringLiteral("Your request is already on its way."));
    if (updateRequired())
        throw StateError(
            QStringLiteral("Update Farolivent first: this version can no longer connect or accept requests."));
    if (const auto error = deskIdError(deskId, identity().publicId()))
        throw StateError(*error);
    // Only a definite "no relay" refuses. While it is not known whether the service has one,
    // relayAvailable() is empty and the request goes ahead.
    if (relayOnly && link().relayAvailable() == std::optional<bool>(false)) {
        const QString text = QStringLiteral(
            "Relay-only is selected on this device, but this service offers no TURN relay.");
        tab.m_statusText = text;
        tab.m_lastTarget = desk;
        notifyListeners();
        throw StateError(text);
    }

    tab.m_lastUnattended = unattended;
    tab.m_authState = ControllerAuthState::none;
    tab.m_authMessage.clear();
    tab.m_requestAction.reset();
    tab.m_qualityMode = qualityPreference;
    // Set before the first suspension, so a second call for this tab during the post is refused by
    // the check above.
    tab.m_requesting = true;
    // A line about the previous desk must not stand beside a new target; asking the same desk
    // again leaves it until the answer comes.
    if (desk != tab.m_lastTarget && !tab.m_session)
        tab.m_statusText = link().isOnline() ? QStringLiteral("Ready to connect") : QStringLiteral("Offline");
    tab.m_lastTarget = desk;
    pruneWaits();
    // Read before the post, so that the message and the wait below go by the refusal known when
    // the request was made, not by one noted while it was on its way.
    const OwnRefusal refusal = ownRefusal(desk);
    // endStarted() measures from here how long a request that is still pending had waited.
    tab.m_requestedAt = clock->nowMs();
    notifyListeners();
    const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The ID has to be registered before posting: the session can be announced before the post is
    // answered, and sessionRequested() withdraws a session of the own tab whose request ID is not
    // in this list.
    tab.m_ownRequestIds << requestId;
    tab.m_pendingRequestId = requestId;

    Json body{{"targetPublicId", desk.toStdString()},
              {"requestId", requestId.toStdString()},
              {"requestedCapabilities", jsonTexts(controllerCapabilities(m_fileTransfer, m_chatAndClipboard))}};
    if (unattended)
        body["mode"] = "unattended";

    // The desk can be destroyed during the post. The guard is checked before any member is touched
    // again.
    QPointer<Desk> self(this);
    std::exception_ptr failure;
    Json answer;
    try {
        auto post = api(QStringLiteral("POST"), QStringLiteral("/v1/sessions"), body);
        answer = co_await std::move(post);
    } catch (...) {
        // Kept instead of handled on the spot, so that both outcomes first pass the check for a
        // desk or tab that has gone.
        failure = std::current_exception();
    }
    // A tab closed meanwhile has nothing more to show.
    if (!self || !hasTab(tab))
        co_return;
    if (!failure) {
        const auto sessionId = answer.is_object() ? textAt(answer, "sessionId") : std::nullopt;
        // The session may already have been announced, or even have ended, by the time the answer
        // arrives; then there is nothing left to wait for. Otherwise ownRequestSeen() runs for
        // this ID after 10,000 ms, unless the timer is cancelled before.
        if (!tab.m_session && sessionId && !sessionId->isEmpty() && !confirmedEnds.contains(*sessionId)) {
            tab.m_ownRequestId = *sessionId;
            cancelTimer(tab.m_ownRequestTimer);
            const QString id = *sessionId;
            SessionTab* asking = &tab;
            tab.m_ownRequestTimer = clock->singleShot(10'000, [this, asking, id] { ownRequestSeen(*asking, id); });
        }
    }
    tab.m_requesting = false;
    notifyListeners();
    if (!failure) {
        // A session made during the post has its own status, which "Waiting for approval" would
        // overwrite.
        if (!tab.m_session) {
            tab.m_statusText = unattended ? QStringLiteral("Requesting unattended access")
                                          : QStringLiteral("Waiting for approval");
            notifyListeners();
        }
        co_return;
    }

    // Thrown again to sort it by type. What the ApiError handler throws leaves the function,
    // because the catch-all beside it covers only the try block; the code after both is reached by
    // the other failures alone.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        // Cleared only if it is still this request's ID, as sessionRequested() may have cleared it
        // meanwhile.
        if (tab.m_pendingRequestId == requestId)
            tab.m_pendingRequestId.reset();
        const QString code = e.code.value_or(QString());
        const QString cause = e.cause.value_or(QString());
        if (code == QLatin1String("TARGET_UNAVAILABLE") && accountState().accountsOn() && accountState().signedIn()) {
            auto reload = accountState().refreshAccount();
            startDetached(std::move(reload), reportDetachedFailure(QStringLiteral("Reloading the account")));
        }
        if (code == QLatin1String("UPDATE_REQUIRED") && cause == QLatin1String("min_version")) {
            const QString text = serviceText(
                e,
                QStringLiteral("This version of Farolivent is no longer supported. Download the latest version at ")
                    + accountState().webOrigin() + QStringLiteral("/downloads."));
            tab.m_statusText = text;
            // The update action is offered unless the service's text says that it is the other
            // desk that has to update, which an update here would not solve.
            if (text == QLatin1String("The other desk must update Farolivent before it can be reached."))
                tab.m_requestAction.reset();
            else
                tab.m_requestAction = QStringLiteral("update");
            notifyListeners();
            // The error keeps its status, code and other details; only the text changes, so
            // callers can still decide by the code.
            throw ApiError(e.status, e.code, e.body, e.retryAfter, e.cause, text);
        }
        std::optional<QString> text;
        if (code == QLatin1String("TARGET_UNAVAILABLE") && cause == QLatin1String("offline_notified"))
            text = QStringLiteral("This desk is offline. Its owner has been notified.");
        else if (code == QLatin1String("TARGET_UNAVAILABLE") && cause == QLatin1String("offline_recorded"))
            text = QStringLiteral("This desk is offline. Its owner will see that you tried when it is back online.");
        else {
            std::optional<qint64> retry;
            if (e.retryAfter)
                retry = *e.retryAfter;
            text = sessionRequestMessage(code, deskName(desk), refusal, cause == QLatin1String("pair_limit"), retry,
                                         unattended);
        }
        // A limit with a time becomes a wait, and the tab's status line is left as it is. A
        // retryAfter of 30 at 1,000,000 gives a wait until 1,030,000. A limit without a positive
        // time cannot be counted down and is shown as an ordinary error.
        if (code == QLatin1String("RATE_LIMITED") && e.retryAfter && *e.retryAfter > 0) {
            m_requestWaits->rateLimited(desk, refusal, clock->nowMs() + qint64(*e.retryAfter) * 1000,
                                        cause == QLatin1String("pair_limit") && unattended);
            scheduleWaitExpiry();
        } else {
            tab.m_statusText = text.value_or(e.message);
        }
        notifyListeners();
        // Without a text of our own the service's error goes on unchanged, and its message is
        // already in the status line.
        if (!text)
            throw;
        throw ApiError(e.status, e.code, e.body, e.retryAfter, e.cause, *text);
    } catch (...) {
    }
    // Not answered: the request is no longer on its way as far as this desk knows (a session the
    // service made for it still finds this desk through its request ID).
    if (tab.m_pendingRequestId == requestId)
        tab.m_pendingRequestId.reset();
    // Reached when no ApiError came back, such as a failed connection. The caller still gets the
    // original exception, while the tab shows a readable text.
    tab.m_statusText = connectErrorMessage(failure, endpoint);
    notifyListeners();
    std::rethrow_exception(failure);
}

} // namespace fv
