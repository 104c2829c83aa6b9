#pragma once
// JSON texts nested to a chosen depth, for the tests of every intake of outside JSON.
#include <string>
#include <string_view>

namespace fvtest {

// The deepest nesting of arrays and objects every intake of outside JSON accepts.
inline constexpr int kDeepestAccepted = 64;

// An object made of `members` (a JSON member list without braces, e.g. R"("type":"x")") and,
// when `depth` is above 1, a member "deep" of arrays nested so that the whole text is `depth`
// levels deep.
inline std::string nestedJson(std::string_view members, int depth)
{
    std::string text = "{";
    text += members;
    if (depth > 1) {
        if (!members.empty())
            text += ',';
        text += "\"deep\":";
        text.append(std::size_t(depth - 1), '[');
        text.append(std::size_t(depth - 1), ']');
    }
    text += '}';
    return text;
}

} // namespace fvtest
