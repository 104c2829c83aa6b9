#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace fv::input {

// One remote input event as the helper receives it. Pointer positions are
// normalised to 0..1 over the controlled screen; buttons are 0 left, 1 middle,
// 2 right.
struct PointerMove {
    double x = 0;
    double y = 0;
};

struct PointerDown {
    std::uint8_t button = 0;
    std::optional<double> x;
    std::optional<double> y;
};

struct PointerUp {
    std::uint8_t button = 0;
    std::optional<double> x;
    std::optional<double> y;
};

struct Wheel {
    double deltaX = 0;
    double deltaY = 0;
};

struct KeyDown {
    std::string code;
    std::string key;
};

struct KeyUp {
    std::string code;
    std::string key;
};

struct ReleaseAll {};

// The alternatives keep the order of the wire's "kind" values.
using InputEvent = std::variant<PointerMove, PointerDown, PointerUp, Wheel, KeyDown, KeyUp, ReleaseAll>;

} // namespace fv::input
