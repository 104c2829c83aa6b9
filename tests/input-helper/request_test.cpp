// The request and event records: which values each member accepts.
#include "helper/request.h"

#include <gtest/gtest.h>

using namespace fv::input;

namespace {

// Parses JSON text and checks whether decodeRequest yields a record or an empty optional. Whole
// requests go through decode directly, while event wraps an event in an otherwise valid input
// request, so that a refusal there points to the event. The accepted record is then taken out of
// the variant and its members are compared. Text that is not JSON would throw while parsing, so
// even the refused cases have to be well-formed.
std::optional<Request> decode(const std::string& text)
{
    return decodeRequest(Json::parse(text));
}

// A refused event makes the whole request fail to decode, which is passed on as an empty optional.
// The sequence and epoch are fixed, as they do not matter to the event's own rules.
std::optional<InputEvent> event(const std::string& eventText)
{
    auto r = decode(R"({"requestId":"r1","type":"input","sessionId":"s","permissionEpoch":1,"seq":1,"event":)"
                    + eventText + "}");
    if (!r)
        return std::nullopt;
    return std::get<InputRequest>(*r).event;
}

} // namespace

TEST(RequestRecords, UnsignedIntegersMustBePlainDigits)
{
    // The text stops right before the number, so each case supplies the value and the closing
    // brace.
    const std::string head = R"({"requestId":"r1","type":"heartbeat","sessionId":"s","permissionEpoch":)";
    auto ok = decode(head + "3}");
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::get<HeartbeatRequest>(*ok).permissionEpoch, 3u);
    auto max = decode(head + "18446744073709551615}");
    ASSERT_TRUE(max);
    EXPECT_EQ(std::get<HeartbeatRequest>(*max).permissionEpoch, UINT64_MAX);
    // 3.0 and 3e0 equal 3 but are written as floating point, and -0 is refused for its sign
    // although it is zero. The long number is one above the largest 64-bit value.
    for (const char* bad : {"3.0", "3e0", "\"3\"", "-3", "-0", "null", "true", "18446744073709551616", "[3]"})
        EXPECT_FALSE(decode(head + bad + "}")) << bad;
}

TEST(RequestRecords, TypeTagIsExact)
{
    // Letter case and punctuation count: host-window is refused, while the accepted spelling has
    // an underscore.
    for (const char* bad :
         {R"({"requestId":"r1","type":"Heartbeat"})", R"({"requestId":"r1","type":3})", R"({"requestId":"r1"})",
          R"({"requestId":"r1","type":"host-window","pointerInside":true,"focused":true})"})
        EXPECT_FALSE(decode(bad)) << bad;
    // Members that a type does not use are not checked, so a numeric sessionId does no harm here.
    auto caps = decode(R"({"requestId":"r1","type":"capabilities","sessionId":5,"extra":[1]})");
    ASSERT_TRUE(caps);
    EXPECT_TRUE(std::holds_alternative<CapabilitiesRequest>(*caps));
    auto stop = decode(R"({"requestId":"r1","type":"stop","x":{}})");
    ASSERT_TRUE(stop);
    EXPECT_TRUE(std::holds_alternative<StopRequest>(*stop));
    // With a repeated name the parser keeps the last value, so this decodes as capabilities.
    auto last = decode(R"({"requestId":"r1","type":"stop","type":"capabilities"})");
    ASSERT_TRUE(last);
    EXPECT_TRUE(std::holds_alternative<CapabilitiesRequest>(*last));
}

TEST(RequestRecords, OptionalRequiredAndDefaultedMembers)
{
    const std::string grant = R"({"requestId":"r1","type":"grant","sessionId":"s","permissionEpoch":1)";
    // A missing displayId and a null one mean the same thing.
    for (const char* tail : {R"(,"allowControl":true})", R"(,"allowControl":true,"displayId":null})"}) {
        auto r = decode(grant + tail);
        ASSERT_TRUE(r) << tail;
        EXPECT_FALSE(std::get<GrantRequest>(*r).displayId);
    }
    auto withDisplay = decode(grant + R"(,"allowControl":false,"displayId":""})");
    ASSERT_TRUE(withDisplay);
    // An empty string stays distinct from no display at all. The service refuses it later as an
    // invalid id.
    EXPECT_EQ(std::get<GrantRequest>(*withDisplay).displayId, "");
    // The last tail closes the object without allowControl, which is required and has no default.
    for (const char* tail : {R"(,"allowControl":true,"displayId":7})", R"(,"allowControl":1})", "}"})
        EXPECT_FALSE(decode(grant + tail)) << tail;

    auto consent = decode(R"({"requestId":"r1","type":"consent","timeoutMs":null})");
    ASSERT_TRUE(consent);
    EXPECT_FALSE(std::get<ConsentRequest>(*consent).timeoutMs);
    EXPECT_FALSE(std::get<ConsentRequest>(*consent).restoreToken);
    // Null counts as no timeout, but a negative number is an error and is not treated as absent.
    EXPECT_FALSE(decode(R"({"requestId":"r1","type":"consent","timeoutMs":-1})"));

    EXPECT_FALSE(decode(R"({"requestId":"r1","type":"host_window","pointerInside":true})"));
    EXPECT_FALSE(decode(R"({"requestId":"r1","type":"host_window","pointerInside":true,"focused":"true"})"));

    const std::string input = R"({"requestId":"r1","type":"input","sessionId":"s","permissionEpoch":1)";
    // These three lack the sequence, lack the event, and have a null event. Null is not accepted
    // for a required member.
    EXPECT_FALSE(decode(input + R"(,"event":{"kind":"release_all"}})"));
    EXPECT_FALSE(decode(input + R"(,"seq":1})"));
    EXPECT_FALSE(decode(input + R"(,"seq":1,"event":null})"));
    // Zero is a valid unsigned value, so decoding accepts it.
    auto seqZero = decode(input + R"(,"seq":0,"event":{"kind":"release_all"}})");
    ASSERT_TRUE(seqZero);
    EXPECT_EQ(std::get<InputRequest>(*seqZero).seq, 0u);
}

TEST(EventRecords, MembersFollowTheirRules)
{
    auto move = event(R"({"kind":"pointer_move","x":1,"y":0})");
    ASSERT_TRUE(move);
    // Coordinates may be written as integers and are read as floating point.
    EXPECT_EQ(std::get<PointerMove>(*move).x, 1.0);
    EXPECT_EQ(std::get<PointerMove>(*move).y, 0.0);

    auto press = event(R"({"kind":"pointer_down","button":0})");
    ASSERT_TRUE(press);
    // A button event may omit its position, or give it as null, whereas pointer_move needs both
    // coordinates.
    EXPECT_FALSE(std::get<PointerDown>(*press).x);
    auto nullPosition = event(R"({"kind":"pointer_up","button":255,"x":null,"y":null})");
    ASSERT_TRUE(nullPosition);
    // 255 is the highest accepted button; 256 is among the refused cases below.
    EXPECT_EQ(std::get<PointerUp>(*nullPosition).button, 255);
    EXPECT_FALSE(std::get<PointerUp>(*nullPosition).x);

    auto key = event(R"({"kind":"key_down","code":"KeyA"})");
    ASSERT_TRUE(key);
    // A missing key becomes an empty string, but a null key is refused, unlike a null position.
    EXPECT_EQ(std::get<KeyDown>(*key).key, "");

    auto wheel = event(R"({"kind":"wheel","deltaX":0,"deltaY":-120.5e0})");
    ASSERT_TRUE(wheel);
    EXPECT_EQ(std::get<Wheel>(*wheel).deltaY, -120.5);

    // The kind need not come first, and a member foreign to it is ignored.
    EXPECT_TRUE(event(R"({"x":5,"kind":"release_all"})"));

    // A button of 1.0 fails although it equals 1, because the same plain-digit rule applies. The
    // last two cases are not objects at all.
    for (const char* bad :
         {R"({"kind":"pointer_move","x":0.5})", R"({"kind":"pointer_move","x":null,"y":0})",
          R"({"kind":"pointer_down","button":256})", R"({"kind":"pointer_down","button":-1})",
          R"({"kind":"pointer_down","button":1.0})", R"({"kind":"key_down","code":"KeyA","key":null})",
          R"({"kind":"key_up","key":"a"})", R"({"kind":"scroll","deltaX":0,"deltaY":1})", R"({"deltaX":0,"deltaY":1})",
          R"({"kind":0})", R"("release_all")", "3"})
        EXPECT_FALSE(event(bad)) << bad;
}
