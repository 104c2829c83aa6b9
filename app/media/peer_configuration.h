#pragma once
// The configuration a session's peer connection is made from: the service's ICE servers
// (W3C RTCIceServer dictionaries, passed on unchanged), unified-plan SDP and, with relay-only
// on, the "relay" transport policy, which needs at least one TURN server.
#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

namespace fv {

// The refusal of relay-only without a TURN server (a StateError with this text).
QString relayRequiredText();

// Whether some entry is a map whose `urls` (a list, or one value) holds a text starting with
// "turn:" or "turns:" in any letter case.
bool hasTurnServer(const nlohmann::ordered_json& iceServers);

// {iceServers, sdpSemantics, [iceTransportPolicy]}; null counts as an empty list. Throws
// StateError(relayRequiredText()) with relay-only on and no TURN server, ArgumentError for a
// value that is not a list.
nlohmann::ordered_json peerConfiguration(const nlohmann::ordered_json& iceServers, bool relayOnly);

// The addresses ICE gathers on for a desk using `endpoint`: a desk of a service on this
// computer (a loopback endpoint) can only meet desks on this computer, so only 127.0.0.1;
// otherwise none given (every interface).
QStringList iceAddressesFor(const QString& endpoint);

} // namespace fv
