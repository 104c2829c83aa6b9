#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fv::input {

inline constexpr std::size_t kMaxProtectPids = 32;

// Four lines, no line feed after the last.
extern const std::string_view kUsageText;

// The protected process ids in command-line order, or the first error message.
using ParsedArguments = std::variant<std::vector<std::int32_t>, std::string>;

// Takes the arguments after the program name.
ParsedArguments parseArguments(const std::vector<std::string>& arguments);

} // namespace fv::input
