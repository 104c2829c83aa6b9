#pragma once
// The configuration a peer connection is made from: W3C RTCIceServer dictionaries, the ICE
// transport policy, and the local addresses ICE may gather on. webrtcbin takes STUN and TURN
// servers as URLs of its own form; `webrtcbinStunUrl` and `webrtcbinTurnUrls` convert them.
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace fv {

struct RtcIceServer {
    QStringList urls;
    QString username;
    QString credential;
};

struct RtcConfiguration {
    std::vector<RtcIceServer> iceServers;
    bool relayOnly = false; // iceTransportPolicy "relay"
    // Addresses ICE gathers host candidates on; empty: every interface.
    QStringList localAddresses;
    // How long received media waits for a missing packet (its retransmission), in
    // milliseconds. Packets that come in order pass at once, so this costs nothing while
    // nothing is missing; at 40 ms the packets of a large frame that came late on a busy
    // machine counted as lost, the frame was dropped and a key frame asked for, whose
    // packets came late again.
    int jitterLatencyMs = 150;
};

// Reads a W3C RTCConfiguration map (`iceServers`, `iceTransportPolicy`, `sdpSemantics`).
// Throws RtcError (TypeError or SyntaxError) for a map that is not well formed; the message
// never repeats a credential.
RtcConfiguration rtcConfigurationFromJson(const nlohmann::json& configuration);

// One STUN or TURN URL as W3C writes it ("stun:host:port", "turn:host?transport=tcp").
struct IceUrl {
    QString scheme; // "stun", "stuns", "turn" or "turns", lower case
    QString host;   // without brackets for IPv6
    int port = 0;
    QString transport; // "udp", "tcp" or "" when not given
};
// Throws RtcError SyntaxError for anything else.
IceUrl parseIceUrl(const QString& url);

// webrtcbin's "stun-server" value for the first STUN URL of the list, or none.
std::optional<QString> webrtcbinStunUrl(const std::vector<RtcIceServer>& servers);
// webrtcbin's "add-turn-server" values: turn(s)://user:password@host:port[?transport=],
// user and password percent-encoded. Throws RtcError InvalidAccessError for a TURN server
// without username or credential.
QStringList webrtcbinTurnUrls(const std::vector<RtcIceServer>& servers);

} // namespace fv
