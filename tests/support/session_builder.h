#pragma once
// Puts a client into a session the way the service's frames do, without the frames: the map
// is read and checked as the intake reads it.
#include "link/desk_client.h"

#include <nlohmann/json.hpp>

namespace fvtest {

// The session `session` describes, as the intake of its request leaves it: the state read
// for this desk and the terms fixed for the session's lifetime.
inline void enterSession(fv::DeskClient& client, const nlohmann::ordered_json& session)
{
    client.currentSession = fv::SessionState::fromService(session, client.identity().deviceId());
    client.sessionRecord = fv::SessionRecord::of(session);
}

// A later description of the current session (a new state, list or id); the terms fixed when
// the request arrived stay.
inline void describeSession(fv::DeskClient& client, const nlohmann::ordered_json& session)
{
    client.currentSession = fv::SessionState::fromService(session, client.identity().deviceId());
}

} // namespace fvtest
