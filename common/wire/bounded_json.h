#pragma once
// The one reader of JSON that comes from outside this process: the service's frames and
// answers, the partner's control messages, the input helper's lines in both directions and
// the development service's requests. Plain C++ over nlohmann-json, without Qt, so that the
// app, the input helper and the development service can all include it without linking
// each other.
//
// nlohmann-json reads nesting without recursion, but copying and destroying a value walk it
// recursively: a value nested a hundred thousand levels deep overflows the stack long after it
// was read. The depth is therefore counted in a first pass that builds nothing, and only text
// within the limit is turned into a value.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fv::wire {

// Arrays and objects nest at most this deep in anything read from outside. No message of the
// wire protocols nests more than a few levels (a session map's capability list inside a resume
// answer inside "authenticated" is the deepest).
inline constexpr int kMaxJsonDepth = 64;

namespace detail {

// Counts the nesting of arrays and objects and stops the reader at the first level too deep.
template <class Json> class DepthCheck {
public:
    explicit DepthCheck(int maxDepth) : m_maxDepth(maxDepth) {}

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(typename Json::number_integer_t) { return true; }
    bool number_unsigned(typename Json::number_unsigned_t) { return true; }
    bool number_float(typename Json::number_float_t, const typename Json::string_t&) { return true; }
    bool string(typename Json::string_t&) { return true; }
    bool binary(typename Json::binary_t&) { return true; }
    bool key(typename Json::string_t&) { return true; }
    bool start_object(std::size_t) { return enter(); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool enter() { return ++m_depth <= m_maxDepth; }
    bool leave()
    {
        --m_depth;
        return true;
    }

    const int m_maxDepth;
    int m_depth = 0;
};

} // namespace detail

// Parses one complete JSON text of any kind (object, array or scalar). None when the text is
// not JSON, has anything but white space after the value, or nests arrays and objects more
// than maxDepth levels deep. Never throws a parser error and never builds a value deeper than
// maxDepth.
template <class Json = nlohmann::ordered_json>
std::optional<Json> parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth)
{
    detail::DepthCheck<Json> depth(maxDepth);
    if (!Json::sax_parse(text.begin(), text.end(), &depth))
        return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace fv::wire
