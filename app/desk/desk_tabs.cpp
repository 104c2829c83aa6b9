// Opening and closing session tabs. A tab is a desk of its own that the hub makes: it uses the
// hub's link, registration and account, and takes only the sessions it asked for.
#include "desk/desk.h"

#include "media/video_renderer.h"
#include "platform/clock.h"

#include <QPointer>

namespace fv {

Desk& Desk::openSession()
{
    if (hub)
        return hub->openSession();
    DeskOptions options;
    options.live = false;
    options.clientInfo = m_clientInfo;
    options.clock = clock;
    options.environment = m_environment;
    options.rules = m_rules;
    options.secrets = secrets;
    options.preferences = preferences;
    options.http = m_http;
    options.timings = timings;
    // Its own input helper client, never started: a tab only controls, and the hub's helper
    // must outlive any tab.
    options.audioGuard = audioGuard;
    options.wol = m_wol;
    options.updates = updates;
    options.hostName = m_name;
    options.unattendedAvailable = m_unattendedAvailable;
    options.fileTransfer = m_fileTransfer;
    options.rtcEngine = m_rtcEngine;
    options.peerConnections = m_peerConnections;
    options.chatAndClipboard = m_chatAndClipboard;
    options.clipboard = m_clipboard;
    options.authenticatorKeyCheck = m_authenticatorKeyCheck;
    // The hub owns the tab: it goes with the hub, or when it is closed.
    auto* tab = new Desk(std::move(options), this);
    addTab(*tab);
    // The endpoint, the name, the local input and the media choices are read from the hub.
    tab->m_initializing = false;
    tab->m_own->m_statusText = QStringLiteral("Ready to connect");
    notifyListeners();
    return *tab;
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

QCoro::Task<void> Desk::closeSession(Desk& tab)
{
    if (hub) {
        auto closing = hub->closeSession(tab);
        co_await std::move(closing);
        co_return;
    }
    if (!m_tabs.contains(&tab))
        co_return;
    QPointer<Desk> self(this);
    QPointer<Desk> closed(&tab);
    // The session the service may still make for a request on its way is withdrawn when it
    // arrives.
    if (!tab.m_own->m_session && tab.m_own->m_pendingRequestId)
        noteClosedRequest(*tab.m_own->m_pendingRequestId);
    if (tab.m_own->m_session && !tab.m_own->m_session->ending()) {
        auto ending = tab.end(tab.ownStopCode());
        co_await std::move(ending);
    }
    if (!self || !closed || !m_tabs.contains(closed.data()))
        co_return;
    removeTab(*closed);
    notifyListeners();
    // The closed tab lets go of its hold, its request marker and its picture.
    closed->clearHold(*closed->m_own);
    closed->ownRequestSeen();
    closed->m_own->m_renderer->dispose();
    if (closed->parent() == this)
        closed->deleteLater();
}

} // namespace fv
