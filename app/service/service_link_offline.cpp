// The ends of the link: dropping the socket, going offline by choice, being replaced by another
// window, a blocked desk, and whether the client is on its way back by itself.
#include "service/service_link.h"

#include "platform/clock.h"
#include "platform/preferences.h"

namespace fv {

std::unique_ptr<SignalingSocket> ServiceLink::drop()
{
    ++m_generation;
    std::unique_ptr<SignalingSocket> old = std::move(m_socket);
    m_online = false;
    cancelTimer(m_heartbeatTimer);
    cancelTimer(m_watchdogTimer);
    Q_EMIT changed();
    return old;
}

void ServiceLink::closeSocket(std::unique_ptr<SignalingSocket> old)
{
    if (!old)
        return;
    old->disconnect(this);
    try {
        old->close();
    } catch (...) {
    }
    old.release()->deleteLater();
}

void ServiceLink::stayOffline(bool remember)
{
    m_offline = true;
    cancelTimer(m_reconnectTimer);
    m_reconnectAttempts = 0;
    m_linkError.clear();
    m_replaced = false;
    if (remember) {
        m_offlineChosen = true;
        try {
            m_preferences.setBool(QStringLiteral("offlineChosen"), true);
        } catch (...) {
        }
    }
    Q_EMIT changed();
}

void ServiceLink::markReplaced()
{
    m_replaced = true;
    m_linkError.clear();
    Q_EMIT changed();
}

void ServiceLink::block(const QString& text)
{
    m_blockedNotice = text;
    m_blockedEndpoint = m_desk.endpointKey();
    m_linkError.clear();
    cancelTimer(m_reconnectTimer);
    Q_EMIT changed();
}

QString ServiceLink::blockedNotice() const
{
    if (m_blockedEndpoint && *m_blockedEndpoint == m_desk.endpointKey())
        return m_blockedNotice;
    return {};
}

bool ServiceLink::reconnectingByItself() const
{
    if (m_online || m_offline || m_replaced)
        return false;
    if (m_reconnectTimer)
        return true;
    const bool underWay = m_connecting || (m_socket && !m_online);
    if (!underWay || !m_automaticConnect)
        return false;
    if (m_reconnectAttempts >= 1 || m_desk.holdsSession())
        return true;
    return m_everOnline;
}

LinkState ServiceLink::linkState() const
{
    if (m_online)
        return LinkState::online;
    // An automatic attempt after an outage is part of the way back, not a fresh connect.
    if (reconnectingByItself())
        return LinkState::retrying;
    // `authenticate` is out on an open socket: still connecting until the service answers.
    if (m_connecting || m_socket || m_startupConnect)
        return LinkState::connecting;
    if (m_reconnectTimer)
        return LinkState::retrying;
    return LinkState::offline;
}

} // namespace fv
