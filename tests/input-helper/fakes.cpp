/*
 * Turns an input event into one short line of text, which FakeSink writes to the journal for tests
 * to compare.
 */
#include "fakes.h"

#include <sstream>

namespace fvtest {

std::string describe(const InputEvent& event)
{
    std::ostringstream out;
    // The visitor picks the branch at compile time for each alternative. Buttons are cast to int
    // so they print as numbers, and whatever type is not named above the final else reads as
    // release_all.
    std::visit(
        [&out](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, PointerMove>)
                out << "pointer_move " << e.x << "," << e.y;
            else if constexpr (std::is_same_v<T, PointerDown>)
                out << "pointer_down " << int(e.button);
            else if constexpr (std::is_same_v<T, PointerUp>)
                out << "pointer_up " << int(e.button);
            else if constexpr (std::is_same_v<T, Wheel>)
                out << "wheel " << e.deltaX << "," << e.deltaY;
            else if constexpr (std::is_same_v<T, KeyDown>)
                out << "key_down " << e.code;
            else if constexpr (std::is_same_v<T, KeyUp>)
                out << "key_up " << e.code;
            else
                out << "release_all";
        },
        event);
    return out.str();
}

} // namespace fvtest
