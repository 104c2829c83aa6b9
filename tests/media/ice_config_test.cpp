#include "media/ice_config.h"
#include "media/rtc_types.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace fv;

TEST(IceConfig, ReadsW3CServersAndConvertsThemToWebrtcbinUrls)
{
    auto configuration = rtcConfigurationFromJson(nlohmann::json::parse(R"({
        "iceServers": [
            {"urls": "stun:stun.example.org"},
            {"urls": ["TURN:relay.example.org:3479?transport=tcp", "turns:[2001:db8::1]"], "username": "17000:desk@x", "credential": "p/ss:w@rd"}
        ],
        "sdpSemantics": "unified-plan",
        "iceTransportPolicy": "relay"})"));
    EXPECT_TRUE(configuration.relayOnly);
    ASSERT_EQ(configuration.iceServers.size(), 2u);
    EXPECT_EQ(webrtcbinStunUrl(configuration.iceServers), QStringLiteral("stun://stun.example.org:3478"));
    EXPECT_EQ(
        webrtcbinTurnUrls(configuration.iceServers),
        (QStringList{QStringLiteral("turn://17000%3Adesk%40x:p%2Fss%3Aw%40rd@relay.example.org:3479?transport=tcp"),
                     QStringLiteral("turns://17000%3Adesk%40x:p%2Fss%3Aw%40rd@[2001:db8::1]:5349")}));
}

TEST(IceConfig, MissingOrNullServersGiveAnEmptyList)
{
    EXPECT_TRUE(rtcConfigurationFromJson(nlohmann::json::object()).iceServers.empty());
    EXPECT_TRUE(rtcConfigurationFromJson(nlohmann::json::parse(R"({"iceServers": null})")).iceServers.empty());
    EXPECT_FALSE(rtcConfigurationFromJson(nlohmann::json::object()).relayOnly);
}

TEST(IceConfig, RefusesMalformedInputWithoutRepeatingCredentials)
{
    const char* cases[] = {
        R"({"iceServers": {}})",
        R"({"iceServers": [42]})",
        R"({"iceServers": [{"username": "u"}]})",
        R"({"iceServers": [{"urls": 5}]})",
        R"({"iceServers": [{"urls": ["stun:a", 1]}]})",
        R"({"iceServers": [{"urls": "http://example.org"}]})",
        R"({"iceServers": [{"urls": "turn:user:secret@host"}]})",
        R"({"iceServers": [{"urls": "stun:host:99999"}]})",
        R"({"iceServers": [{"urls": "turn:host?transport=sctp"}]})",
        R"({"iceTransportPolicy": "sometimes"})",
        R"({"sdpSemantics": "plan-b"})",
    };
    for (const char* text : cases) {
        try {
            rtcConfigurationFromJson(nlohmann::json::parse(text));
            ADD_FAILURE() << text;
        } catch (const RtcError& e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("secret"))) << text;
        }
    }
}

TEST(IceConfig, TurnWithoutCredentialsIsRefused)
{
    auto configuration = rtcConfigurationFromJson(
        nlohmann::json::parse(R"({"iceServers": [{"urls": "turn:relay.example.org"}]})"));
    EXPECT_THROW(webrtcbinTurnUrls(configuration.iceServers), RtcError);
}
