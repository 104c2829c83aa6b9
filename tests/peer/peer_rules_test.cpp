// The peer connection's configuration from the service's ICE servers, and the route read from
// the connection's statistics.
#include "service/api_error.h"
#include "media/connection_route.h"
#include "media/peer_configuration.h"

#include <gtest/gtest.h>

using namespace fv;
using OJson = nlohmann::ordered_json;

// Feeds fixed inputs to the functions that turn a service's ICE servers into a peer connection
// configuration, then to those that read a route out of connection statistics. The first half
// covers the search for a TURN url, the relay policy built on it and the addresses used for
// loopback services. The second half joins a shared set of candidate reports with a few reports
// per case, passes them through selectedRoute and compares the route's text. No connection is
// opened, so each result depends on the literals alone.
TEST(PeerConfiguration, TurnServerIsAnyMapWithATurnUrl)
{
    struct Case {
        const char* name;
        OJson servers;
        bool turn;
    };
    // The scheme counts only at the start of a url and in either case: "TURNS:relay.example:443"
    // matches, "stun:turn:b" does not. "urls" may be one string or a list, and one match in a
    // later entry is enough. Entries of the wrong type give false instead of throwing.
    const Case cases[] = {
        {"no list", OJson(), false},
        {"empty", OJson::array(), false},
        {"stun only", OJson::parse(R"([{"urls":["stun:a:3478","stun:b"]}])"), false},
        {"turn in a list", OJson::parse(R"([{"urls":["stun:a","turn:b:3478"]}])"), true},
        {"capital TURNS as one string", OJson::parse(R"([{"urls":"TURNS:relay.example:443"}])"), true},
        {"turn not at the start", OJson::parse(R"([{"urls":"stun:turn:b"}])"), false},
        {"a url that is no string", OJson::parse(R"([{"urls":[7,null]}])"), false},
        {"an entry that is no map", OJson::parse(R"(["turn:b:3478"])"), false},
        {"no urls", OJson::parse(R"([{"url":"turn:b"}])"), false},
        {"second entry", OJson::parse(R"([{"urls":"stun:a"},{"urls":["turn:b?transport=tcp"]}])"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasTurnServer(c.servers), c.turn) << c.name;
}

TEST(PeerConfiguration, MapOfTheServersAndTheRelayPolicy)
{
    const OJson stun = OJson::parse(R"([{"urls":["stun:a:3478"]}])");
    // A null list becomes an empty array, and without relay-only the policy key is left out
    // altogether.
    EXPECT_EQ(peerConfiguration(OJson(), false), OJson::parse(R"({"iceServers":[],"sdpSemantics":"unified-plan"})"));
    const OJson turn = OJson::parse(R"([{"urls":"turn:b:3478","username":"u","credential":"c"}])");
    // ordered_json compares objects in key order, so the expected keys must stand in the order the
    // function adds them. The server entry passes through unchanged, with its credentials and its
    // single-string "urls".
    EXPECT_EQ(peerConfiguration(turn, true),
              (OJson{{"iceServers", turn}, {"sdpSemantics", "unified-plan"}, {"iceTransportPolicy", "relay"}}));
    EXPECT_EQ(peerConfiguration(stun, false), (OJson{{"iceServers", stun}, {"sdpSemantics", "unified-plan"}}));
    // Null, empty and STUN-only lists all lack a relay, so relay-only must throw for each of them.
    for (const OJson& servers : {OJson(), OJson::array(), stun}) {
        try {
            peerConfiguration(servers, true);
            // Reached only if nothing was thrown; the dump tells which list it was.
            ADD_FAILURE() << servers.dump();
        } catch (const StateError& e) {
            EXPECT_EQ(e.text(),
                      QStringLiteral("Relay-only is selected on this device, but this service offers no TURN relay."));
        }
    }
    // Null means no servers, but an object is the wrong type and throws even when no relay is
    // asked for.
    EXPECT_THROW(peerConfiguration(OJson::object(), false), ArgumentError);
}

TEST(PeerConfiguration, LoopbackServicesGatherOnLoopbackOnly)
{
    const QStringList loopback{QStringLiteral("127.0.0.1")};
    EXPECT_EQ(iceAddressesFor(QStringLiteral("http://127.0.0.1:8787")), loopback);
    EXPECT_EQ(iceAddressesFor(QStringLiteral("http://localhost:8787/")), loopback);
    // An IPv6 loopback service still yields the IPv4 address.
    EXPECT_EQ(iceAddressesFor(QStringLiteral("http://[::1]:8787")), loopback);
    EXPECT_EQ(iceAddressesFor(QStringLiteral("https://desk.example.com")), QStringList());
    // A private network address is not loopback, so the list stays empty.
    EXPECT_EQ(iceAddressesFor(QStringLiteral("https://10.0.0.7")), QStringList());
}

namespace {

// Copies each element of a JSON array into the vector selectedRoute takes; malformed text throws
// and fails the test.
std::vector<nlohmann::json> reports(const char* text)
{
    std::vector<nlohmann::json> out;
    for (const auto& r : nlohmann::json::parse(text))
        out.push_back(r);
    return out;
}

// Two candidate pairs over four candidates; each case adds the reports that choose.
const char* kCandidates = R"(
  {"id":"L1","type":"local-candidate","candidateType":"host"},
  {"id":"R1","type":"remote-candidate","candidateType":"srflx"},
  {"id":"L2","type":"local-candidate","candidateType":"relay","relayProtocol":"tcp"},
  {"id":"R2","type":"remote-candidate","candidateType":"host"},
  {"id":"P1","type":"candidate-pair","localCandidateId":"L1","remoteCandidateId":"R1","nominated":true,"state":"succeeded"},
  {"id":"P2","type":"candidate-pair","localCandidateId":"L2","remoteCandidateId":"R2","nominated":true,"state":"succeeded"},
  {"id":"PX","type":"candidate-pair","localCandidateId":"L1","remoteCandidateId":"gone","nominated":true,"state":"succeeded"},
  {"id":"L3","type":"local-candidate","candidateType":"relay","relayProtocol":"none"},
  {"id":"P3","type":"candidate-pair","localCandidateId":"L3","remoteCandidateId":"R2","nominated":false,"state":"succeeded"}
)";

} // namespace

TEST(ConnectionRouteTest, SelectedPairAndItsCandidates)
{
    struct Case {
        const char* name;
        std::string extra;
        std::optional<QString> route;
    };
    // With T1 naming P2, T2 naming P1 and T3 an unknown id, P1 wins: an id that resolves to
    // nothing doesn't undo an earlier choice. Without a transport P1 wins over P2 because it comes
    // first. PX is found but its remote candidate "gone" is not, so there is no route, and no
    // fallback to P1.
    const Case cases[] = {
        {"transport names the pair", R"({"id":"T","type":"transport","selectedCandidatePairId":"P2"})",
         QStringLiteral("local=relay remote=host relayProtocol=tcp")},
        {"last resolving transport wins",
         R"({"id":"T1","type":"transport","selectedCandidatePairId":"P2"},{"id":"T2","type":"transport","selectedCandidatePairId":"P1"},)"
         R"({"id":"T3","type":"transport","selectedCandidatePairId":"nope"})",
         QStringLiteral("local=host remote=srflx")},
        {"no transport: first nominated pair that succeeded", R"({"id":"X","type":"codec"})",
         QStringLiteral("local=host remote=srflx")},
        // webrtcbin's word for a protocol it does not know.
        {"relay protocol outside udp, tcp and tls", R"({"id":"T","type":"transport","selectedCandidatePairId":"P3"})",
         QStringLiteral("local=relay remote=host")},
        {"named pair lacks a candidate", R"({"id":"T","type":"transport","selectedCandidatePairId":"PX"})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        // kCandidates has neither brackets nor a trailing comma, so `extra` must hold at least one
        // report or the array won't parse.
        const auto route = selectedRoute(reports(("[" + std::string(kCandidates) + "," + c.extra + "]").c_str()));
        EXPECT_EQ(route ? std::optional<QString>(route->toString()) : std::nullopt, c.route) << c.name;
    }
    // P succeeded but isn't nominated, Q is nominated but still in progress. Both candidates
    // exist, so only the pairs' state rules out a route.
    EXPECT_FALSE(selectedRoute(reports(R"([
        {"id":"P","type":"candidate-pair","localCandidateId":"L","remoteCandidateId":"R","nominated":false,"state":"succeeded"},
        {"id":"Q","type":"candidate-pair","localCandidateId":"L","remoteCandidateId":"R","nominated":true,"state":"in-progress"},
        {"id":"L","type":"local-candidate","candidateType":"host"},{"id":"R","type":"remote-candidate","candidateType":"host"}])")));
    EXPECT_FALSE(selectedRoute({}));
}

TEST(ConnectionRouteTest, LabelsAndText)
{
    const ConnectionRoute direct{QStringLiteral("host"), QStringLiteral("prflx"), QString()};
    const ConnectionRoute relayedRemote{QStringLiteral("srflx"), QStringLiteral("relay"), QString()};
    const ConnectionRoute relayedLocal{QStringLiteral("relay"), QStringLiteral("host"), QStringLiteral("udp")};
    EXPECT_EQ(direct.label(), QStringLiteral("Direct"));
    // A relay at either end makes the route relayed, here the remote one.
    EXPECT_EQ(relayedRemote.label(), QStringLiteral("Relayed (TURN)"));
    EXPECT_EQ(relayedLocal.label(), QStringLiteral("Relayed (TURN)"));
    // An empty relay protocol leaves its part out of the text.
    EXPECT_EQ(direct.toString(), QStringLiteral("local=host remote=prflx"));
    EXPECT_EQ(relayedLocal.toString(), QStringLiteral("local=relay remote=host relayProtocol=udp"));
    EXPECT_FALSE(direct == relayedRemote);
}
