// The wire form: reply bytes, line cutting, invalid lines and id salvage.
#include "helper/line_reader.h"
#include "helper/reply.h"
#include "support/nested_json.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fv::input;

namespace {

// Hands out its bytes in chunks of a fixed size; fails once it reaches
// failAt when that is set.
class MemorySource : public ByteSource {
public:
    // Without failAt the limit is npos, a position the data cannot reach, so the source ends
    // normally.
    MemorySource(std::string data, std::size_t chunk, std::size_t failAt = std::string::npos)
        : _data(std::move(data)), _chunk(chunk), _failAt(failAt)
    {
    }
    ssize_t read(char* buffer, std::size_t size) override
    {
        // This test comes before the copy, so once the position reaches failAt, further calls fail
        // too.
        if (_pos >= _failAt)
            return -1;
        // The read stops exactly at failAt and returns 0 at the end of the data. With 10 bytes,
        // chunks of 7 and failAt 9, a large enough buffer receives 7 bytes, then 2, and the next
        // call returns -1.
        std::size_t n = std::min({size, _chunk, _data.size() - _pos, _failAt - _pos});
        std::memcpy(buffer, _data.data() + _pos, n);
        _pos += n;
        return static_cast<ssize_t>(n);
    }

private:
    std::string _data;
    std::size_t _chunk;
    std::size_t _failAt;
    std::size_t _pos = 0;
};

// The total counts the line feed, so a 39-byte object padded to 16384 gets 16344 spaces. The JSON
// must be shorter than the total, or the unsigned subtraction wraps. Trailing spaces leave the
// JSON valid and change nothing but its length.
std::string padded(const std::string& json, std::size_t totalWithNewline)
{
    std::string line = json;
    line.append(totalWithNewline - 1 - json.size(), ' ');
    line.push_back('\n');
    return line;
}

const std::string kCapabilities = R"({"requestId":"a","type":"capabilities"})";

// Members left out of an initializer are null or empty, so an end or a read failure needs nothing
// but its kind.
struct Expect {
    LineOutcome::Kind kind;
    Json value; // Request: the "requestId"; Invalid: the salvaged id
    std::string message;
};

void expectLines(const std::string& input, const std::vector<Expect>& expected, std::size_t failAt = std::string::npos)
{
    // The same bytes must give the same outcomes however they are split. Single bytes put a
    // boundary at every position, 7 cuts lines at shifting places, and the largest size leaves the
    // reader's own buffer as the limit.
    for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(4096), std::size_t(1) << 20}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        MemorySource source(input, chunk, failAt);
        LineReader reader(source);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("line " + std::to_string(i));
            const LineOutcome got = reader.readRequest();
            // A wrong kind leaves this function at once, since later lines would be compared out
            // of step. It does not end the calling test.
            ASSERT_EQ(got.kind, expected[i].kind);
            if (got.kind == LineOutcome::Kind::Request) {
                EXPECT_EQ(got.value.value("requestId", Json()), expected[i].value);
            }
            if (got.kind == LineOutcome::Kind::Invalid) {
                EXPECT_EQ(got.value, expected[i].value);
                EXPECT_EQ(got.message, expected[i].message);
            }
        }
    }
}

constexpr auto Request = LineOutcome::Kind::Request;
constexpr auto Invalid = LineOutcome::Kind::Invalid;
constexpr auto End = LineOutcome::Kind::End;
constexpr auto Failure = LineOutcome::Kind::ReadFailure;
const std::string TooLong(kMessageTooLong);
const std::string BadJson(kInvalidJson);

} // namespace

TEST(ReplyEncoding, EnvelopesAreCompactAndSorted)
{
    Json result = Json::object();
    result["width"] = 1920;
    result["reason"] = nullptr;
    // Members are inserted out of order inside the nested object as well, so sorting must reach
    // below the top level.
    result["displays"] = Json::array({Json{{"y", -5}, {"id", "DP-1"}, {"primary", true}}});
    result["supported"] = true;
    EXPECT_EQ(encodeReply(successReply("a", result)),
              R"({"ok":true,"requestId":"a","result":{"displays":[{"id":"DP-1","primary":true,"y":-5}],)"
              R"("reason":null,"supported":true,"width":1920}})");
    EXPECT_EQ(encodeReply(errorReply(nullptr, kInvalidRequest, kInvalidJson)),
              R"({"error":{"code":"INVALID_REQUEST","message":"Invalid JSON input"},"ok":false,"requestId":null})");
    // The largest 64-bit value must keep all its digits, which a detour through a double would
    // lose.
    EXPECT_EQ(encodeReply(successReply("x", Json{{"permissionEpoch", UINT64_MAX}})),
              R"({"ok":true,"requestId":"x","result":{"permissionEpoch":18446744073709551615}})");
}

TEST(ReplyEncoding, NamesSortByteWiseAndPrefixesFirst)
{
    Json value = Json::object();
    // Comparison is by unsigned byte: B (0x42) precedes a (0x61), the space in "a b" precedes the
    // b in "ab", and the two-byte letter starting with 0xC3 comes last.
    for (const char* name : {"\xc3\xa9", "ab", "a", "B", "a b"})
        value[name] = 1;
    EXPECT_EQ(encodeReply(value), "{\"B\":1,\"a\":1,\"a b\":1,\"ab\":1,\"\xc3\xa9\":1}");
}

TEST(ReplyEncoding, OnlyQuotesBackslashesAndControlsAreEscaped)
{
    // The NUL is appended as a single character, because a string literal converted here would end
    // at it.
    const std::string text = std::string("q\"b\\\b\t\n\f\r") + '\0' + "\x01\x1f/\x7f\xc3\xa9\xe2\x82\xac";
    // Five controls have short escapes and the others use four lowercase hex digits. The slash,
    // the 0x7F byte and multi-byte characters pass through unchanged.
    EXPECT_EQ(encodeReply(Json(text)), "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0000\\u0001\\u001f/\x7f\xc3\xa9\xe2\x82\xac\"");
}

TEST(ReplyEncoding, GateRefusalsMapInDeclarationOrder)
{
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"PERMISSION_DENIED", "Local input permission has not been granted"},
        {"WRONG_SESSION", "The session does not match the local grant"},
        {"STALE_EPOCH", "The permission epoch is no longer current"},
        {"STALE_SEQUENCE", "An input sequence was repeated or arrived out of order"},
        {"INVALID_EVENT", "The input event is invalid"},
        {"HEARTBEAT_EXPIRED", "The remote control heartbeat expired"},
    };
    for (int i = 0; i < 6; ++i) {
        // The number is cast straight to the enumeration, so moving an enumerator breaks this
        // table.
        auto [code, message] = gateError(static_cast<GateError>(i));
        EXPECT_EQ(std::string(code), expected[i].first);
        EXPECT_EQ(std::string(message), expected[i].second);
    }
}

TEST(LineReader, LimitIsSixteenKiBIncludingTheLineFeed)
{
    // A line of exactly 16384 bytes is accepted and one byte more is refused. The request that
    // follows must be read from its own first byte in both cases.
    expectLines(padded(kCapabilities, 16384) + kCapabilities + "\n", {{Request, "a"}, {Request, "a"}, {End}});
    expectLines(padded(kCapabilities, 16385) + kCapabilities + "\n", {{Invalid, "a", TooLong}, {Request, "a"}, {End}});
}

TEST(LineReader, OverlongLinesAreConsumedThroughTheirLineFeed)
{
    const std::string nearStart = R"({"requestId":"r1","type":"input","pad":")" + std::string(100000, 'x') + "\"}\n";
    // The bracket and the spaces take up 16391 bytes, which pushes the id beyond the limit. It is
    // therefore reported as null, unlike r1, which stands near the start.
    const std::string idBeyondLimit = "[" + std::string(16390, ' ') + R"({"requestId":"r2"}])" + "\n";
    expectLines(nearStart + idBeyondLimit + kCapabilities,
                {{Invalid, "r1", TooLong}, {Invalid, nullptr, TooLong}, {Request, "a"}, {End}});
    // An overlong last line without a line feed.
    expectLines(std::string(20000, '{'), {{Invalid, nullptr, TooLong}, {End}});
}

TEST(LineReader, BrokenLinesKeepWhatIdTheyCarry)
{
    // The id is searched for in the raw bytes, as these lines do not parse. A backslash inside it
    // gives null, a number gives null, and of two values the first one counts.
    const std::string input = std::string("\n") + // empty line
        R"({"requestId":"r1","type":)"
        "\n" // cut off
        R"({"requestId":"r\"1",)"
        "\n" // escaped quote
        R"({"requestId":"r\\1",)"
        "\n"                             // any backslash
        "{\"requestId\" \t:\r \"r3\",\n" // blanks around the colon
        R"({"requestId":3,)"
        "\n" // not a string
        R"({"requestId":"a"} {"requestId":"b"})"
        "\n" // two values
        "\xEF\xBB\xBF"
        + kCapabilities + "\n" + // byte order mark
        R"({"requestId":"a","type":"x)"
        "\xff"
        R"("})"
        "\n"
        +                                       // not UTF-8
        kCapabilities + "\r\n" + kCapabilities; // CRLF, then no final line feed
    // A carriage return before the line feed is ordinary JSON white space, so that line is a
    // request. Asking again after the end must give the end again.
    expectLines(input,
                {{Invalid, nullptr, BadJson},
                 {Invalid, "r1", BadJson},
                 {Invalid, nullptr, BadJson},
                 {Invalid, nullptr, BadJson},
                 {Invalid, "r3", BadJson},
                 {Invalid, nullptr, BadJson},
                 {Invalid, "a", BadJson},
                 {Invalid, "a", BadJson},
                 {Invalid, "a", BadJson},
                 {Request, "a"},
                 {Request, "a"},
                 {End},
                 {End}});
}

TEST(LineReader, ValuesNestedDeeperThanTheWireAllowsAreInvalid)
{
    const std::string head = R"("requestId":"d","type":"capabilities")";
    // 8,000 levels still fit one line; walking such a value overflowed the helper's stack.
    for (const int depth : {63, 64, 65, 8000}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const std::string line = fvtest::nestedJson(head, depth);
        // The length is checked so that a refusal can come from the depth alone and not from the
        // size limit.
        ASSERT_LT(line.size(), 16384u);
        if (depth <= fvtest::kDeepestAccepted)
            expectLines(line + "\n" + kCapabilities + "\n", {{Request, "d"}, {Request, "a"}, {End}});
        else
            expectLines(line + "\n" + kCapabilities + "\n", {{Invalid, "d", BadJson}, {Request, "a"}, {End}});
    }
}

TEST(LineReader, ReadFailuresEndReadingWithoutAReply)
{
    // The first line takes 40 bytes with its line feed, so the source fails 4 bytes into the
    // second. The complete line is still delivered, and the fragment is not reported as invalid
    // JSON.
    expectLines(kCapabilities + "\n" + kCapabilities, {{Request, "a"}, {Failure}}, kCapabilities.size() + 5);
    // A failure while dropping the rest of an overlong line.
    expectLines(std::string(30000, ' ') + "\n", {{Failure}}, 20000);
}

TEST(RequestIdSalvage, BoundsAndEncoding)
{
    const std::string id128(128, 'i');
    // The bound counts bytes, not characters: 43 signs of 3 bytes make 129, one too many, while
    // dropping one sign leaves 126.
    const std::string euro43 = [] {
        std::string s;
        for (int i = 0; i < 43; ++i)
            s += "\xe2\x82\xac";
        return s;
    }();
    // These fragments need no closing brace. The name must match from its opening quote, which
    // rules out xrequestId, and the first matching name decides: with a number there, the later
    // string is not tried. Empty, unterminated and badly encoded ids also give null.
    const std::vector<std::pair<std::string, Json>> cases = {
        {R"("requestId")", nullptr},
        {R"({"requestId":")" + id128 + "\"", id128},
        {R"({"requestId":")" + id128 + "i\"", nullptr},
        {R"({"requestId":")" + euro43 + "\"", nullptr},
        {R"({"requestId":")" + euro43.substr(3) + "\"", euro43.substr(3)},
        {R"({"requestId":"")", nullptr},
        {R"({"requestId":"unterminated)", nullptr},
        {R"({"requestId":"bad)"
         "\xc3\x28"
         "\"",
         nullptr},
        {R"({"requestId";"a")", nullptr},
        {R"({"xrequestId":"first","requestId":"second")", "second"},
        {R"({"requestId":1,"requestId":"second")", nullptr},
    };
    for (const auto& [bytes, id] : cases)
        EXPECT_EQ(requestIdIn(bytes), id) << bytes;
}
