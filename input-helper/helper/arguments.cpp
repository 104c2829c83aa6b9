/*
 * Turns the command line into the list of process ids to protect, or into the text of the first
 * error met while scanning from left to right. Each id goes through a strict decimal parser. The
 * same pass notes the mandatory --stdio switch, whose absence is reported only once the other
 * arguments have been accepted.
 */
#include "helper/arguments.h"

#include <optional>

namespace fv::input {

const std::string_view kUsageText = "Usage: farolivent-input --stdio [--protect-pid <pid>]...\n"
                                    "Private child-process IPC only; no network input service.\n"
                                    "Remote button presses, wheel steps and keys never reach a window owned by a\n"
                                    "protected process (the parent by default, plus each --protect-pid).";

namespace {

std::optional<std::int32_t> processId(std::string_view text)
{
    // The length cap keeps the sum within 64 bits: ten digits give at most 9999999999, so the
    // range check below sees the true value and refuses 2147483648 instead of wrapping.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 2147483647)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

ParsedArguments parseArguments(const std::vector<std::string>& arguments)
{
    static constexpr std::string_view kPrefix = "--protect-pid=";
    bool sawStdio = false;
    std::vector<std::int32_t> pids;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string value;
        if (argument == "--stdio") {
            if (sawStdio)
                return "Unexpected argument " + argument;
            sawStdio = true;
            continue;
        }
        if (argument == "--protect-pid") {
            if (i + 1 >= arguments.size())
                return std::string("--protect-pid needs a process id");
            value = arguments[++i];
        } else if (argument.compare(0, kPrefix.size(), kPrefix) == 0) {
            // Nothing after the equals sign gives an empty value, which processId refuses.
            value = argument.substr(kPrefix.size());
        } else {
            return "Unexpected argument " + argument;
        }
        const auto pid = processId(value);
        if (!pid)
            return "Invalid process id " + value;
        pids.push_back(*pid);
        // Repeated ids count too, so the 33rd one fails even if it is a duplicate.
        if (pids.size() > kMaxProtectPids)
            return std::string("Too many --protect-pid arguments");
    }
    if (!sawStdio)
        return std::string("--stdio is required");
    return pids;
}

} // namespace fv::input
