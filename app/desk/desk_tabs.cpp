// Opening and closing session tabs. A tab is one of the desk's `SessionTab`s beside its own:
// it uses the desk's link, registration and account, and takes only the sessions it asked for.
#include "desk/desk.h"

#include "service/api_error.h"

#include "media/helper_grants.h"
#include "media/host_input.h"
#include "media/input_helper_client.h"
#include "media/input_pacer.h"
#include "media/video_renderer.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/signal_await.h"

#include <QPointer>
#include <QTimer>

namespace fv {

SessionTab& Desk::openSession()
{
    m_sessionTabs.push_back(std::make_unique<SessionTab>(*this));
    SessionTab& tab = *m_sessionTabs.back();
    initializeTab(tab);
    notifyListeners();
    return tab;
}

void Desk::initializeTab(SessionTab& tab)
{
    installControllerInput(tab);
    // Idle host-side input parts: the tab's session never hosts, and must not reach the desk's.
    SessionTab* owner = &tab;
    tab.m_idleHelper = std::make_shared<InputHelperClient>(*clock);
    tab.m_idleInput = std::make_unique<HostInput>(
        *clock, HostInput::Hooks{[owner] { return owner->currentSessionId(); }, [] {}, [](const Json&) {}});
    HelperGrants::Hooks idle;
    idle.hosting = [] { return false; };
    idle.hostAuthorized = [] { return false; };
    idle.sessionEpoch = [owner] { return owner->m_session ? owner->m_session->epoch() : 0; };
    idle.controlDisplayId = [] { return std::optional<QString>(); };
    idle.inputAvailable = [] { return false; };
    idle.turnControlOff = []() -> QCoro::Task<void> { co_return; };
    idle.notice = [owner](const QString& text) { owner->sessionNotice(text, owner->currentSessionId()); };
    idle.userMessage = [](std::exception_ptr error) { return userMessage(error); };
    tab.m_idleGrants = std::make_unique<HelperGrants>(*tab.m_idleHelper, *tab.m_idleInput, *secrets, std::move(idle));
    tab.m_qualityMode = qualityPreference;
    tab.m_statusText = QStringLiteral("Ready to connect");
}

void Desk::noteClosedRequest(const QString& requestId)
{
    const qint64 now = clock->nowMs();
    for (auto it = closedRequests.begin(); it != closedRequests.end();) {
        if (it->second < now - closedRequestKeptMs)
            it = closedRequests.erase(it);
        else
            ++it;
    }
    closedRequests[requestId] = now;
}

QCoro::Task<void> Desk::closeSession(SessionTab& tab)
{
    if (&tab == m_own || !hasTab(tab))
        co_return;
    QPointer<Desk> self(this);
    SessionTab* closed = &tab;
    // The session the service may still make for a request on its way is withdrawn when it
    // arrives.
    if (!tab.m_session && tab.m_pendingRequestId)
        noteClosedRequest(*tab.m_pendingRequestId);
    if (tab.m_session && !tab.m_session->ending()) {
        auto ending = end(tab, tab.ownStopCode(), EndOptions{});
        co_await std::move(ending);
    } else if (tab.m_endDone) {
        // An end already running finishes its end report before the tab goes.
        co_await nextSignal(tab.m_endDone.get(), &QObject::destroyed);
    }
    if (!self || !hasTab(*closed))
        co_return;
    dropTab(*closed);
    notifyListeners();
}

void Desk::dropTab(SessionTab& tab)
{
    const auto it = std::find_if(m_sessionTabs.begin(), m_sessionTabs.end(),
                                 [&tab](const std::unique_ptr<SessionTab>& t) { return t.get() == &tab; });
    if (it == m_sessionTabs.end() || it->get() == m_own)
        return;
    std::unique_ptr<SessionTab> closed = std::move(*it);
    m_sessionTabs.erase(it);
    // The closed tab lets go of its hold, its request marker and its picture.
    clearHold(*closed);
    ownRequestSeen(*closed);
    closed->m_renderer->dispose();
    // An end report the service did not take yet is the desk's to send now.
    if (closed->m_savedEndReport) {
        m_closedTabReports.push_back(*closed->m_savedEndReport);
        closed->m_savedEndReport.reset();
    }
    m_closedTabs.push_back(std::move(closed));
    QTimer::singleShot(0, this, [this] { m_closedTabs.clear(); });
}

} // namespace fv
