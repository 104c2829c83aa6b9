// The bounded JSON reader on any text: it never throws, never hands back a value nested deeper
// than its limit, refuses only what the plain parser refuses or what nests too deep, and a value
// it reads writes out and reads back as the same value.
#include "wire/bounded_json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

int depthOf(const Json& value)
{
    if (!value.is_structured())
        return 0;
    int deepest = 0;
    for (const auto& element : value)
        deepest = std::max(deepest, depthOf(element));
    return deepest + 1;
}

// Depth counted on the text alone (brackets outside strings), for texts the parser accepts.
int textDepth(std::string_view text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void readWithLimit(std::string_view text, int maxDepth)
{
    const std::optional<Json> value = fv::wire::parseBoundedJson<Json>(text, maxDepth);
    if (!value) {
        // Refused: either not JSON at all, or JSON that nests too deep.
        if (Json::accept(text.begin(), text.end()))
            check(textDepth(text) > maxDepth);
        return;
    }
    check(depthOf(*value) <= maxDepth);
    const std::string written = value->dump();
    const std::optional<Json> again = fv::wire::parseBoundedJson<Json>(written, maxDepth);
    check(again.has_value());
    // Not-a-number cannot appear (JSON has none), so equality is exact.
    check(*again == *value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readWithLimit(text, fv::wire::kMaxJsonDepth);
    readWithLimit(text, 3);
    return 0;
}
