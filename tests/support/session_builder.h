#pragma once
// Puts a desk into a session, or a session into a state, the way the service's frames and
// the partner's messages would, without the frames: the map is read and checked as the
// intake reads it, and nothing else of the intake (prompt, status line) runs.
#include "desk/desk.h"
#include "media/connection_route.h"
#include "session/session.h"
#include "session/session_peer.h"

#include <nlohmann/json.hpp>

namespace fvtest {

struct SessionBuilder {
    // The session `session` describes, as the intake of its request leaves it: the state read
    // for this desk and the terms fixed for the session's lifetime.
    static fv::Session& enter(fv::Desk& client, const nlohmann::ordered_json& session)
    {
        return enter(client.ownTab(), session);
    }
    // The same in one session tab of a desk; an opened tab lists the session as its own, as the
    // intake does, so that the service's events about it reach the tab.
    static fv::Session& enter(fv::SessionTab& tab, const nlohmann::ordered_json& session)
    {
        fv::SessionState state = fv::SessionState::fromService(session, tab.desk.identity().deviceId());
        tab.m_session = std::make_unique<fv::Session>(tab, std::move(state), session);
        if (&tab != &tab.desk.ownTab() && session.contains("id") && session["id"].is_string())
            tab.m_ownSessionIds << QString::fromStdString(session["id"].get<std::string>());
        QObject::connect(tab.m_session.get(), &fv::Session::changed, &tab.desk, &fv::Desk::notifyListeners);
        return *tab.m_session;
    }
    // A later description of the current session (a new state, list or id); the terms fixed
    // when the request arrived stay.
    static void describe(fv::Desk& client, const nlohmann::ordered_json& session)
    {
        if (!client.m_own->m_session) {
            enter(client, session);
            return;
        }
        client.m_own->m_session->m_state = fv::SessionState::fromService(session, client.identity().deviceId());
    }
    // What the host's answer allowed.
    static void allow(fv::Session& session, QStringList allowed) { session.m_record.allowed = std::move(allowed); }
    static void record(fv::Session& session, fv::SessionRecord record) { session.m_record = std::move(record); }
    static void partnerAway(fv::Session& session, fv::PartnerAway away) { session.m_partnerAway = std::move(away); }
    static void captureStream(fv::Session& session, std::optional<QString> id)
    {
        session.m_captureStream = std::move(id);
    }
    static void requestExpiresAt(fv::Session& session, std::optional<qint64> at) { session.m_requestExpiresAt = at; }
    static void offered(fv::Session& session, std::optional<QStringList> capabilities)
    {
        session.m_offeredCapabilities = std::move(capabilities);
    }
    static void hadControl(fv::Session& session, bool had) { session.m_hadControl = had; }
    static void permissionsUnsynced(fv::Session& session, bool unsynced) { session.m_permissionsUnsynced = unsynced; }
    // The session's peer connection is `connection` (made by the test).
    static void connection(fv::Session& session, std::shared_ptr<fv::RtcPeerConnection> connection)
    {
        session.m_peer->m_peer = std::move(connection);
    }
    // The session is held through an outage of the link until `deadlineMs` (no timer runs).
    static void held(fv::Session& session, qint64 deadlineMs, bool restarting = false)
    {
        session.m_hold = fv::Session::Hold{deadlineMs, restarting};
    }
    // The peer connection as it stands once connected over `route`.
    static void connected(fv::Session& session, std::optional<fv::ConnectionRoute> route)
    {
        session.m_peer->m_connected = true;
        session.m_peer->m_route = std::move(route);
    }
};

// The desk has a session whose peer connection exists, or is connected.
inline bool peerMade(const fv::Desk& client)
{
    return client.session() && client.session()->peer().connection();
}

inline bool peerConnected(const fv::Desk& client)
{
    return client.session() && client.session()->peer().connected();
}

inline fv::Session& enterSession(fv::Desk& client, const nlohmann::ordered_json& session)
{
    return SessionBuilder::enter(client, session);
}

inline fv::Session& enterSession(fv::SessionTab& tab, const nlohmann::ordered_json& session)
{
    return SessionBuilder::enter(tab, session);
}

inline void describeSession(fv::Desk& client, const nlohmann::ordered_json& session)
{
    SessionBuilder::describe(client, session);
}

} // namespace fvtest
