#pragma once

#include <string>
#include <string_view>

namespace fv::input::keys {

// How a held key is recognised again at its release: its code, or, when the
// code is empty or "Unidentified", the code, a NUL character and the key.
std::string identity(std::string_view code, std::string_view key);

} // namespace fv::input::keys
