#pragma once
// The network route a session's connection uses, read from its statistics: the candidate
// types of the selected pair's two ends and, for a relayed local end, the protocol to the relay.
#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <optional>
#include <vector>

namespace fv {

struct ConnectionRoute {
    QString local;         // the local candidate's candidateType ("host", "srflx", "prflx", "relay")
    QString remote;        // the remote candidate's candidateType
    QString relayProtocol; // the local candidate's relayProtocol, "" when none

    bool relayed() const;
    // "Relayed (TURN)" or "Direct".
    QString label() const;
    // "local=<local> remote=<remote>[ relayProtocol=<protocol>]"; two routes are the same when
    // these texts are.
    QString toString() const;
    bool operator==(const ConnectionRoute& other) const { return toString() == other.toString(); }
};

// The route of the candidate pair the transport names as selected (the last transport whose
// named pair exists wins), else of the first nominated pair that succeeded; none when there is
// no such pair or one of its candidates is missing. Each report carries its `id` and `type`.
std::optional<ConnectionRoute> selectedRoute(const std::vector<nlohmann::json>& reports);

} // namespace fv
