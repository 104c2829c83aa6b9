// The service event dispatcher: every frame of the signaling socket passes the intake, which
// routes it to the own tab or an opened session tab and queues it on that tab's chain, where
// the handlers run strictly one after another.
#include "service/api_error.h"
#include "desk/desk.h"
#include "service/status_when_back.h"
#include "text/end_reasons.h"
#include "service/endpoint_rules.h"
#include "platform/json_fields.h"
#include "service/link_timing.h"
#include "service/resume_rules.h"
#include "text/text_rules.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/failure_log.h"
#include "session/session_peer.h"

#include <QTimer>

namespace fv {

namespace {

// Gives an empty string when the frame has no error object or the object has no code text, so
// callers can compare without a check of their own.
QString errorCode(const Json& message)
{
    const auto it = message.find("error");
    if (it == message.end() || !it->is_object())
        return {};
    return textAt(*it, "code").value_or(QString());
}

using ChainMark = detail::Completion;

} // namespace

// Tells whether an error belongs to a session the tab no longer has. A session id in the frame
// decides alone: with current session A, an error for B is late and one for A is not, and without
// a current session any named id is late. Only a frame without an id is judged by its code, and
// then only when the tab has no session.
bool lateSessionError(const Json& message, const std::optional<QString>& currentId)
{
    const auto sessionId = textAt(message, "sessionId");
    if (sessionId && !sessionId->isEmpty())
        return sessionId != currentId;
    const QString code = errorCode(message);
    return !currentId
        && (code == QLatin1String("SESSION_STATE") || code == QLatin1String("SESSION_NOT_FOUND")
            || code == QLatin1String("SIGNAL_ROLE"));
}

// Adds one case to the late errors: PEER_AWAY for the current session, which must name that
// session's id. errorFrame drops what this accepts, so it never becomes a notice.
bool quietSessionError(const Json& message, const std::optional<QString>& currentId)
{
    if (lateSessionError(message, currentId))
        return true;
    return currentId && errorCode(message) == QLatin1String("PEER_AWAY") && textAt(message, "sessionId") == currentId;
}

// Queues a step behind those already on the tab's chain. Desk and tab are checked when the step's
// turn comes, not now, since either may go while it waits. An error from the step ends here in
// eventFailed.
void Desk::appendToChain(SessionTab& tab, std::function<QCoro::Task<void>()> step)
{
    QPointer<Desk> guard(this);
    SessionTab* owner = &tab;
    tab.m_eventChain->enqueue([guard, owner, step = std::move(step)]() -> QCoro::Task<void> {
        if (!guard || !guard->hasTab(*owner))
            co_return;
        // Kept outside the handler because C++ allows no co_await inside a catch block, and
        // eventFailed has to be awaited.
        std::exception_ptr failure;
        try {
            {
                auto stepDone = step();
                co_await std::move(stepDone);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // The step may have waited long enough for the tab to close, so both are checked a second
        // time.
        if (failure && guard && guard->hasTab(*owner)) {
            auto failureHandled = guard->eventFailed(*owner, failure);
            co_await std::move(failureHandled);
        }
    });
}

// Puts a marker step at the end of the own tab's chain and waits until it runs, which means that
// the steps queued before it are through. Reaching the limit is no error: the method returns
// normally in both cases.
QCoro::Task<void> Desk::eventChainSettled(qint64 limitMs)
{
    // Shared with the queued step, which can still run after the wait has timed out and this
    // coroutine has finished.
    auto mark = std::make_shared<ChainMark>();
    auto reached = std::make_shared<bool>(false);
    m_own->m_eventChain->enqueue([mark, reached]() -> QCoro::Task<void> {
        *reached = true;
        Q_EMIT mark->done();
        co_return;
    });
    // The step may already have run inside enqueue. Its signal then came before anyone listened,
    // and waiting for it would last the whole limit.
    if (*reached)
        co_return;
    try {
        {
            auto answered = withTimeout(
                [](std::shared_ptr<ChainMark> m) -> QCoro::Task<void> {
                    co_await nextSignal(m.get(), &ChainMark::done);
                }(mark),
                limitMs, *clock);
            co_await std::move(answered);
        }
    } catch (const TimeoutError&) {
    }
}

void Desk::unreadableFrame(int generation)
{
    Q_UNUSED(generation);
    // A frame that is not text, not JSON, nested too deep or not an object is one failure to
    // the user: the parser's own wording never reaches a notice.
    const std::exception_ptr decodeError = std::make_exception_ptr(FormatError(unreadableAnswerText()));
    // Thrown from inside a chain step, so the failure takes its turn after the frames received
    // earlier and is handled by eventFailed like that of any handler.
    appendToChain(*m_own, [decodeError]() -> QCoro::Task<void> {
        std::rethrow_exception(decodeError);
        // Not reached, but it makes the lambda a coroutine, so the exception is delivered at the
        // await.
        co_return;
    });
}

void Desk::linkFrame(const Json& message, int generation)
{
    // Requests of closed tabs are withdrawn, and requests met while quitting declined, before
    // anything else sees them.
    if (cancelClosedRequest(message))
        return;
    // Null means that no other tab claims the frame; it then goes to the own tab, after
    // requestOnQuit has had its chance to take it.
    SessionTab* tab = tabFor(message);
    if (!tab && requestOnQuit(message))
        return;
    SessionTab& target = tab ? *tab : *m_own;
    // The chain runs a step only while its tab is still one of this desk's.
    appendToChain(target, [this, &target, generation, message]() -> QCoro::Task<void> {
        // Compared when the step runs: a frame that waited in the chain while the link was
        // replaced is dropped.
        if (link().generation() == generation) {
            auto handled = handleEvent(target, message);
            co_await std::move(handled);
        }
    });
}

// Finds the opened tab a frame belongs to by the session and request ids the tab has recorded, not
// by its current session alone, so a frame about an earlier session still finds its tab. Null
// stands for the own tab.
SessionTab* Desk::tabFor(const Json& message) const
{
    // With a single tab there is nothing to choose between.
    if (m_sessionTabs.size() < 2)
        return nullptr;
    // Concerns the whole link, so the own tab handles it.
    if (textAt(message, "type") == QLatin1String("authenticated"))
        return nullptr;
    const auto sessionIt = message.find("session");
    const Json session = sessionIt != message.end() ? *sessionIt : Json();
    std::optional<QString> id = textAt(message, "sessionId");
    // The nested id counts only when the frame has no sessionId field at all; a field of the wrong
    // type does not fall back to it.
    if (!message.contains("sessionId") && session.is_object())
        id = textAt(session, "id");
    // A request id is matched only for sessions this device controls, so an id chosen by another
    // controller cannot lead to a tab.
    std::optional<QString> requestId;
    if (session.is_object() && textAt(session, "controllerDeviceId") == identity().deviceId())
        requestId = textAt(session, "requestId");
    for (const auto& tab : m_sessionTabs) {
        if (tab.get() == m_own)
            continue;
        if ((id && tab->m_ownSessionIds.contains(*id)) || (requestId && tab->m_ownRequestIds.contains(*requestId)))
            return tab.get();
    }
    return nullptr;
}

// Picks the handler by the frame's type and awaits it, which keeps the tab's next frame waiting.
// Frames for a session must name the tab's current one, or they change nothing there. An unknown
// type has no handler but still reaches the notification at the end.
QCoro::Task<void> Desk::handleEvent(SessionTab& tab, Json message)
{
    const QString type = textAt(message, "type").value_or(QString());
    QPointer<Desk> self(this);
    if (type == QLatin1String("authenticated")) {
        if (&tab != m_own)
            co_return;
        {
            auto authenticated = onAuthenticated(message);
            co_await std::move(authenticated);
        }
    } else if (type == QLatin1String("session.requested")) {
        auto intake = sessionRequested(tab, message);
        co_await std::move(intake);
    } else if (type == QLatin1String("session.accepted")) {
        {
            auto accepted = sessionAccepted(tab, message);
            co_await std::move(accepted);
        }
    } else if (type == QLatin1String("session.permissions")) {
        if (tab.m_session && textAt(message, "sessionId") == tab.m_session->id()) {
            auto applied = tab.m_session->applyPermissions(message.value("capabilities", Json()),
                                                           message.value("permissionEpoch", Json()));
            co_await std::move(applied);
        }
    } else if (type == QLatin1String("signal")) {
        // A session still pending takes no signals; they are dropped here, not kept for later.
        if (tab.m_session && !tab.m_session->pending() && textAt(message, "sessionId") == tab.m_session->id()) {
            auto signalled = tab.m_session->handleSignal(message);
            co_await std::move(signalled);
        }
    } else if (type == QLatin1String("wol.wake")) {
        // Runs detached, so a slow wake does not hold up the frames behind it.
        startDetached(m_wol->handleWake(message), reportDetachedFailure(QStringLiteral("A wake request")));
    } else if (type == QLatin1String("session.peer")) {
        if (tab.m_session && textAt(message, "sessionId") == tab.m_session->id())
            tab.m_session->partnerPresence(message);
    } else if (type == QLatin1String("session.rejected") || type == QLatin1String("session.ended")) {
        {
            auto ended = sessionEnded(tab, message);
            co_await std::move(ended);
        }
    } else if (type == QLatin1String("error")) {
        {
            auto errorHandled = errorFrame(tab, message);
            co_await std::move(errorHandled);
        }
    }
    // The handler may have waited while the desk went or the tab closed; neither may be touched
    // then.
    if (!self || !hasTab(tab))
        co_return;
    noteControl(tab);
    notifyListeners();
}

// Brings the desk up after a sign-on: link state first, then held sessions, unsent end reports,
// permissions and the lists. It runs as one step of the own tab's chain, so later frames for that
// tab wait for it. Each wait is followed by a check that the desk still exists.
QCoro::Task<void> Desk::onAuthenticated(Json message)
{
    QPointer<Desk> self(this);
    ServiceLink& line = link();
    // The claimed ids and the generation are noted before the link changes state and before the
    // first wait; both are used after it.
    const QStringList claimed = line.resumeIds();
    const int generation = line.generation();
    const auto relay = message.find("relayAvailable");
    const QStringList features = featureList(message.value("features", Json()));
    // Without the session.resume feature the grace is 0, whatever the frame says. A relay field
    // that is missing or not a boolean stays unknown instead of counting as false.
    line.markOnline(
        features,
        features.contains(QStringLiteral("session.resume")) ? validGrace(message.value("signalGraceSeconds", Json()))
                                                            : 0,
        relay != message.end() && relay->is_boolean() ? std::optional<bool>(relay->get<bool>()) : std::nullopt);
    updates->setUpdate(message.value("update", Json()), endpointKey(), accountState().webOrigin());
    // Runs from the event loop, once this handler has first given up control.
    QTimer::singleShot(0, this, &Desk::maybeAutoUpdate);
    // Stays empty unless the service sent a real boolean, so "not told" is distinct from "not
    // stored".
    std::optional<bool> stored;
    if (const auto it = message.find("wolStored"); it != message.end() && it->is_boolean())
        stored = it->get<bool>();
    startDetached(m_wol->onAuthenticated(line.serviceFeatures(), identity().deviceId(), endpointKey(),
                                         registersWithAccount() && identity().registeredWithAccount(), stored),
                  reportDetachedFailure(QStringLiteral("Wake-on-LAN after authentication")));
    m_announcements.fromSocket(message.value("announcement", Json()), endpointKey(), accountState().webOrigin(),
                               accountState().signedIn());
    m_lists.setMissed(message.value("missed", Json()));

    // The held sessions resume, the own tab's first, then each other tab's, before anything else of this
    // link is handled.
    const bool resumed = anyHeld();
    {
        auto resuming = resumeHeld(*m_own, message, claimed);
        co_await std::move(resuming);
    }
    if (!self)
        co_return;
    // A snapshot: tabs can close during the waits below, so each is looked up again with hasTab
    // before use.
    const QList<SessionTab*> opened = tabs();
    for (SessionTab* tab : opened) {
        if (!hasTab(*tab))
            continue;
        auto resuming = resumeHeld(*tab, message, claimed);
        co_await std::move(resuming);
        if (!self)
            co_return;
    }
    // Resuming took time, and the link may have been replaced meanwhile. The remaining steps
    // belong to the link that sent this frame.
    if (link().generation() != generation)
        co_return;
    // Called only when no session is held any more after the resume attempts.
    if (!anyHeld())
        line.holdEnded();
    {
        auto resent = resendEndReport(*m_own);
        co_await std::move(resent);
    }
    if (!self)
        co_return;
    // Each tab's end report that did not reach the service goes again too, and those of tabs
    // closed since.
    for (SessionTab* tab : opened) {
        if (!hasTab(*tab))
            continue;
        auto resent = resendEndReport(*tab);
        co_await std::move(resent);
        if (!self)
            co_return;
    }
    {
        auto resent = resendClosedTabReports();
        co_await std::move(resent);
    }
    if (!self)
        co_return;
    // The own tab's permissions are awaited, while those of the tabs below are posted detached.
    if (m_own->m_session) {
        auto resync = m_own->m_session->resyncPermissions();
        co_await std::move(resync);
    }
    if (!self)
        co_return;
    for (SessionTab* tab : tabs()) {
        // A changed generation stops the posting for the remaining tabs.
        if (link().generation() != generation)
            break;
        // A tab's narrowing that did not reach the service is posted again too.
        if (Session* session = tab->session())
            startDetached(session->resyncPermissions(),
                          reportDetachedFailure(QStringLiteral("Posting a tab's permissions again")));
    }
    armWatchdog();
    try {
        {
            auto refreshed = refresh();
            co_await std::move(refreshed);
        }
    } catch (...) {
        if (!self)
            co_return;
        // Rethrown, the error reaches eventFailed, which ends the tab's session. So it is passed
        // on only when there is no session; otherwise a failed list refresh would cut a running
        // one, and a notice has to do.
        if (!m_own->m_session)
            throw;
        m_own->m_notice = readableError(std::current_exception());
    }
    if (!self)
        co_return;
    // Registering again was put off until the resume was through. resumeClaimed is read here,
    // before resumeSettled below.
    if ((resumed || link().resumeClaimed()) && identity().registrationStale())
        startDetached(identity().reRegister(), reportDetachedFailure(QStringLiteral("Registering again")));
    link().resumeSettled();
    // Binding is left for last and runs detached, as it can take the desk offline and register it
    // anew.
    if (registersWithAccount() && !identity().registeredWithAccount())
        startDetached(bindAccount());
}

// Finishes the hold of a tab's session with what the service answered for its id, then sets the
// tab's status text. A tab without a held session goes straight to the status.
QCoro::Task<void> Desk::resumeHeld(SessionTab& tab, Json message, QStringList claimed)
{
    QPointer<Desk> self(this);
    if (tab.m_session && tab.m_session->held()) {
        // Worked out from the frame and the ids claimed on connecting, because the service's
        // answer has to be read against what was asked.
        const auto answer = resumeAnswerFor(message, claimed, tab.m_session->id());
        auto finishing = tab.m_session->finishHold(answer);
        const bool resumed = co_await std::move(finishing);
        if (!self || !hasTab(tab))
            co_return;
        // A session that did not resume leaves its end's text.
        if (!resumed) {
            notifyListeners();
            co_return;
        }
    }
    // The own tab shows the link's state even without a session; another tab without one keeps its
    // text.
    if (&tab == m_own || tab.m_session)
        statusWhenOnline(tab);
    notifyListeners();
}

// Chooses between three texts: without a session, or with one still pending, the old text is
// converted; an interrupted peer gets the waiting text; otherwise the session supplies its
// connected status.
void Desk::statusWhenOnline(SessionTab& tab)
{
    if (!tab.m_session || tab.m_session->pending())
        tab.m_statusText = statusWhenBack(tab.m_statusText);
    else if (tab.m_session->peer().interrupted())
        tab.m_statusText = QStringLiteral("The connection was interrupted. Waiting for it to come back…");
    else
        tab.m_statusText = tab.m_session->connectedStatus();
}

QCoro::Task<void> Desk::sessionAccepted(SessionTab& tab, Json message)
{
    const auto sessionIt = message.find("session");
    const std::optional<QString> id = sessionIt != message.end() ? textAt(*sessionIt, "id") : std::nullopt;
    // An acceptance for a session the tab has already left must not start the current one. Having
    // an id also proves that the frame has a session, so the iterator can be read below.
    if (!tab.m_session || !id || id != tab.m_session->id())
        co_return;
    auto accepted = tab.m_session->accepted(*sessionIt);
    co_await std::move(accepted);
}

// Handles rejection and end alike. The id is recorded as seen and its end as confirmed even if the
// tab has moved on to another session; only the current session is actually ended.
QCoro::Task<void> Desk::sessionEnded(SessionTab& tab, Json message)
{
    const auto sessionId = textAt(message, "sessionId");
    if (sessionId && !sessionId->isEmpty()) {
        ownRequestSeen(tab, *sessionId);
        endConfirmed(*sessionId);
    }
    if (!tab.m_session || !sessionId || sessionId != tab.m_session->id())
        co_return;
    // The message is moved, so it must not be read after this line.
    auto ending = tab.m_session->endedByService(std::move(message));
    co_await std::move(ending);
}

// Sorts an error frame by reach: quiet ones are dropped, three codes act on the whole desk, and
// the rest become the tab's notice. Held sessions are ended before the identity is forgotten or
// the desk is blocked.
QCoro::Task<void> Desk::errorFrame(SessionTab& tab, Json message)
{
    const std::optional<QString> currentId = tab.currentSessionId();
    if (quietSessionError(message, currentId))
        co_return;
    if (answersAuthenticated(tab, message))
        co_return;
    QPointer<Desk> self(this);
    const QString code = errorCode(message);
    // Counts only while the link is not online. After forgetting the identity the code runs on to
    // the last branch below, so the user also sees the service's message.
    if (!link().isOnline() && code == QLatin1String("DEVICE_UNKNOWN")) {
        {
            auto ending = endHeldSessions();
            co_await std::move(ending);
        }
        if (!self)
            co_return;
        {
            auto forgotten = identity().forgetIdentity();
            co_await std::move(forgotten);
        }
        if (!self)
            co_return;
    }
    const Json error = message.value("error", Json());
    if (code == QLatin1String("SIGN_IN_REQUIRED")) {
        {
            auto ending = endHeldSessions();
            co_await std::move(ending);
        }
        // False because no disconnect is wanted from here; the call still cancels a scheduled
        // reconnect.
        if (self)
            signInRequiredByService(false);
    } else if (code == QLatin1String("DEVICE_BLOCKED")) {
        {
            auto ending = endHeldSessions();
            co_await std::move(ending);
        }
        if (!self)
            co_return;
        const auto text = textAt(error, "message");
        // A message that is missing or only white space gives way to the built-in text, so the
        // notice is never blank.
        blockedByService(text && !trimJs(*text).isEmpty()
                             ? trimJs(*text)
                             : QStringLiteral("This desk is blocked. Write to ") + supportEmail() + QLatin1Char('.'));
    } else {
        // For an error that is no object, is_object is tested first below, so this iterator is
        // neither compared nor read.
        const auto m = error.is_object() ? error.find("message") : error.end();
        tab.m_notice = error.is_object() && m != error.end() && !m->is_null() ? jsonText(*m)
                                                                              : QStringLiteral("Connection error");
    }
}

// The last stop for an error thrown by a chain step: it becomes the tab's notice, and the tab's
// session, if any, is ended as connection_lost. A handler that must not cost the user the session
// has to catch its own errors.
QCoro::Task<void> Desk::eventFailed(SessionTab& tab, std::exception_ptr error)
{
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. Only a sign-in demand
        // returns early, without notice or ending; other types fall through the empty handler.
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        if (e.code == QLatin1String("SIGN_IN_REQUIRED"))
            co_return;
    } catch (...) {
    }
    QPointer<Desk> self(this);
    tab.m_notice = readableError(error);
    if (tab.m_session) {
        auto ending = end(tab, QStringLiteral("connection_lost"), EndOptions{});
        co_await std::move(ending);
    }
    if (self)
        notifyListeners();
}

// The endpoint goes along with the error, so the wording can depend on the service in use.
QString Desk::readableError(std::exception_ptr error) const
{
    return connectErrorMessage(error, endpoint);
}

} // namespace fv
