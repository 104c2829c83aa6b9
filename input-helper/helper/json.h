#pragma once

#include <nlohmann/json.hpp>

namespace fv::input {

// Wire values keep the order in which their members were written.
using Json = nlohmann::ordered_json;

} // namespace fv::input
