/*
 * Checks the two filters for input arriving from the other side. remoteInputEvent() looks at one
 * JSON event by itself and returns either a rebuilt event holding just the fields of its kind, or
 * nullopt. InputGate keeps state, the current epoch and the last accepted sequence number, so in
 * its tests the order of the calls matters.
 */
#include "media/remote_input_event.h"

#include <gtest/gtest.h>

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

// An event whose JSON text is exactly `bytes` UTF-8 bytes long, padded through an unlisted key.
Json eventOfSize(std::size_t bytes)
{
    // The empty pad is measured first so that base includes its key and quotes. That comes to 31
    // bytes, and each 'p' adds exactly one, so a size of 4096 takes 4065 of them.
    Json event = {{"kind", "release_all"}, {"pad", ""}};
    const std::size_t base = event.dump().size();
    // bytes must be at least base, since the unsigned subtraction would otherwise wrap to a huge
    // length.
    event["pad"] = std::string(bytes - base, 'p');
    return event;
}

std::string codePoints(const char* utf8, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += utf8;
    return s;
}

} // namespace

TEST(RemoteInputEvent, SizeLimitIsCountedInUtf8BytesOfTheJsonText)
{
    EXPECT_EQ(eventOfSize(4096).dump().size(), 4096u);
    // The pad counts towards the limit although it is dropped from the result: the size is that of
    // the incoming event, not of the rebuilt one.
    EXPECT_EQ(remoteInputEvent(eventOfSize(4096)), Json({{"kind", "release_all"}}));
    EXPECT_EQ(remoteInputEvent(eventOfSize(4097)), std::nullopt);
}

// 64 emoji are 128 UTF-16 units and 256 bytes, so a limit of 64 counted in either of those would
// refuse the first event. The code field has the same limit as the key.
TEST(RemoteInputEvent, KeyTextIsLimitedTo64CodePoints)
{
    // U+1F600 takes two UTF-16 units and four UTF-8 bytes each.
    const std::string emoji64 = codePoints("\xF0\x9F\x98\x80", 64);
    auto ok = remoteInputEvent({{"kind", "key_down"}, {"code", "KeyA"}, {"key", emoji64}});
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["key"], emoji64);
    EXPECT_EQ(remoteInputEvent({{"kind", "key_down"}, {"key", codePoints("\xF0\x9F\x98\x80", 65)}}), std::nullopt);
    EXPECT_EQ(remoteInputEvent({{"kind", "key_up"}, {"code", std::string(65, 'a')}}), std::nullopt);
}

TEST(RemoteInputEvent, KeepsOnlyTheFieldsOfItsKindInTheirOrder)
{
    struct Case {
        const char* name;
        Json in;
        std::optional<Json> out;
    };
    // Both ends of a range are accepted, such as 0 and 1 for a position. A null field counts as
    // absent, so a button press may come without a position, but x without y is refused. Absent
    // wheel deltas become 0 and absent key fields become "". A button must be a JSON integer,
    // which is why 1.0 fails.
    const std::vector<Case> cases = {
        {"move",
         {{"y", 0.25}, {"x", 1}, {"kind", "pointer_move"}, {"extra", 5}},
         Json{{"kind", "pointer_move"}, {"x", 1}, {"y", 0.25}}},
        {"move without y", {{"kind", "pointer_move"}, {"x", 0.5}}, std::nullopt},
        {"move out of range", {{"kind", "pointer_move"}, {"x", 1.0001}, {"y", 0}}, std::nullopt},
        {"move negative", {{"kind", "pointer_move"}, {"x", -0.0001}, {"y", 0}}, std::nullopt},
        {"move as text", {{"kind", "pointer_move"}, {"x", "0.5"}, {"y", 0}}, std::nullopt},
        {"down without position",
         {{"kind", "pointer_down"}, {"button", 2}, {"x", nullptr}},
         Json{{"kind", "pointer_down"}, {"button", 2}}},
        {"down with position",
         {{"kind", "pointer_down"}, {"y", 0.5}, {"x", 0}, {"button", 0}},
         Json{{"kind", "pointer_down"}, {"button", 0}, {"x", 0}, {"y", 0.5}}},
        {"down with x only", {{"kind", "pointer_down"}, {"button", 0}, {"x", 0.5}}, std::nullopt},
        {"up button 255", {{"kind", "pointer_up"}, {"button", 255}}, Json{{"kind", "pointer_up"}, {"button", 255}}},
        {"button 256", {{"kind", "pointer_up"}, {"button", 256}}, std::nullopt},
        {"button -1", {{"kind", "pointer_up"}, {"button", -1}}, std::nullopt},
        {"button 1.0", {{"kind", "pointer_up"}, {"button", 1.0}}, std::nullopt},
        {"button missing", {{"kind", "pointer_up"}}, std::nullopt},
        {"wheel without deltas", {{"kind", "wheel"}}, Json{{"kind", "wheel"}, {"deltaX", 0}, {"deltaY", 0}}},
        {"wheel at the limit",
         {{"kind", "wheel"}, {"deltaY", -10000}, {"deltaX", 10000}},
         Json{{"kind", "wheel"}, {"deltaX", 10000}, {"deltaY", -10000}}},
        {"wheel beyond", {{"kind", "wheel"}, {"deltaX", 10000.5}}, std::nullopt},
        {"key defaults", {{"kind", "key_up"}, {"key", nullptr}}, Json{{"kind", "key_up"}, {"code", ""}, {"key", ""}}},
        {"key as number", {{"kind", "key_down"}, {"code", 5}}, std::nullopt},
        {"release all", {{"kind", "release_all"}, {"x", 5}}, Json{{"kind", "release_all"}}},
        {"unknown kind", {{"kind", "scroll"}}, std::nullopt},
        {"no kind", {{"x", 0}, {"y", 0}}, std::nullopt},
        {"not an object", Json::array({"release_all"}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto out = remoteInputEvent(c.in);
        EXPECT_EQ(out.has_value(), c.out.has_value()) << c.name;
        if (out && c.out) {
            EXPECT_EQ(out->dump(), c.out->dump()) << c.name; // dump compares order and number forms
        }
    }
}

TEST(RemoteInputEvent, TextThatIsNotUtf8IsRefused)
{
    // C3 opens a two-byte sequence that never finishes. The JSON library's dump() throws on such
    // text by default, so the refusal has to come back as nullopt and not as an exception.
    EXPECT_EQ(remoteInputEvent({{"kind", "key_down"}, {"key", std::string("\xC3", 1)}}), std::nullopt);
}

TEST(InputGate, AdmitsRisingSequencesUnderTheCurrentEpoch)
{
    InputGate gate;
    EXPECT_FALSE(gate.accept(0, 1)); // not allowed yet
    gate.grant(2, true);
    EXPECT_TRUE(gate.accept(2, 5));
    EXPECT_FALSE(gate.accept(2, 5));
    EXPECT_FALSE(gate.accept(2, 4));
    // The old epoch is refused even with a higher number, and the refusal must not record that
    // number: 6 is still accepted under epoch 2 right after.
    EXPECT_FALSE(gate.accept(1, 6));
    EXPECT_TRUE(gate.accept(2, 6));
    // A higher epoch starts the sequence again.
    gate.grant(3, true);
    EXPECT_TRUE(gate.accept(3, 1));
}

TEST(InputGate, GrantRules)
{
    InputGate gate;
    gate.grant(4, true);
    ASSERT_TRUE(gate.accept(4, 10));
    // Lower epoch: nothing changes, not even the generation.
    gate.grant(3, false);
    EXPECT_EQ(gate.epoch, 4);
    EXPECT_TRUE(gate.allowed);
    EXPECT_EQ(gate.generation, 0);
    // Same epoch, off: generation rises, lastSeq stays.
    gate.grant(4, false);
    EXPECT_EQ(gate.generation, 1);
    EXPECT_EQ(gate.lastSeq, 10);
    EXPECT_FALSE(gate.accept(4, 11));
    // Off again still raises the generation.
    gate.grant(4, false);
    EXPECT_EQ(gate.generation, 2);
    // Allowing the same epoch again does not restart the numbering. 10 was used before the pause
    // and stays refused; 11 was refused while control was off, so it was never recorded and passes
    // now.
    gate.grant(4, true);
    EXPECT_FALSE(gate.accept(4, 10));
    EXPECT_TRUE(gate.accept(4, 11));
}
