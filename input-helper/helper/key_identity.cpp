/*
 * Prefers the code alone, so a key text that changes before the release still matches.
 */
#include "helper/key_identity.h"

namespace fv::input::keys {

std::string identity(std::string_view code, std::string_view key)
{
    if (!code.empty() && code != "Unidentified")
        return std::string(code);
    std::string id(code);
    id.push_back('\0');
    id.append(key);
    return id;
}

} // namespace fv::input::keys
